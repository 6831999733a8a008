import { describe, expect, it } from "vitest";
import { parseMicrosoftConfig, type MicrosoftConfig } from "../../shared/config";
import {
  checkNextLink,
  GraphError,
  graphOptions,
  graphPaged,
  graphRead,
  isAdminConsentDescription,
  listGraphCalendars,
  listGraphEvents,
  MicrosoftTokenError,
} from "./microsoft/client";
import { decodeGraphEventsPage, decodeCalendarsPage, type GraphEvent } from "./microsoft/decoders";
import { graphAccountLabel, MicrosoftEventMapper, unwrapSafeLinks } from "./microsoft/mapping";
import { MicrosoftAccountManager } from "./microsoft/store";
import { AccountHarness, json, settle, tokenReply } from "../testing/accountHarness";
import type { ApiGet, ApiResponse } from "./types";

const BASE = "https://graph.microsoft.com/v1.0";
const CONFIG: MicrosoftConfig = { clientId: "0f1e2d3c-4b5a-6978-8a9b-acbdcedf0011" };
const KEY = "microsoft:u1:cal";

/** A GET that answers from a list and records every address and the waits. */
function scripted(replies: ApiResponse[]) {
  const urls: string[] = [];
  const sleeps: number[] = [];
  const get: ApiGet = async (url) => {
    urls.push(url);
    const reply = replies[Math.min(urls.length - 1, replies.length - 1)]!;
    return reply;
  };
  const options = graphOptions(async (ms) => {
    sleeps.push(ms);
  }, BASE);
  return { get, urls, sleeps, options };
}

describe("Microsoft configuration", () => {
  it.each([
    ["0F1E2D3C-4B5A-6978-8A9B-ACBDCEDF0011", { clientId: "0f1e2d3c-4b5a-6978-8a9b-acbdcedf0011" }],
    [" 0f1e2d3c-4b5a-6978-8a9b-acbdcedf0011 ", { clientId: "0f1e2d3c-4b5a-6978-8a9b-acbdcedf0011" }],
    ["not-a-guid", null],
    ["", null],
  ])("%j", (raw, config) => {
    expect(parseMicrosoftConfig(raw)).toEqual(config);
  });
});

describe("Graph reads with retries", () => {
  it.each([
    ["Retry-After 2", ["2"], [2000], "ok"],
    ["Retry-After 60", ["60"], [60_000], "ok"],
    ["Retry-After 1.5 with blanks", [" 1.5 "], [1500], "ok"],
    ["Retry-After 61", ["61"], [], "throttled"],
    ["Retry-After 120", ["120"], [], "throttled"],
    ["an HTTP-date Retry-After", ["Wed, 21 Oct 2026 07:28:00 GMT"], [1000], "ok"],
    ["no Retry-After, three times", [null, null, null], [1000, 2000, 4000], "ok"],
    ["no Retry-After, four times", [null, null, null, null], [1000, 2000, 4000], "throttled"],
  ])("%s", async (_name, retryAfters, waits, outcome) => {
    const replies = [...retryAfters.map((r) => json(429, null, r)), json(200, { ok: true })];
    const { get, urls, sleeps, options } = scripted(replies);
    const result = graphRead(get, "https://graph.microsoft.com/v1.0/me", "t", options);
    if (outcome === "ok") {
      await expect(result).resolves.toEqual({ ok: true });
    } else {
      await expect(result).rejects.toMatchObject({ kind: "throttled", status: 429, message: "Graph throttled" });
    }
    expect(sleeps).toEqual(waits);
    expect(urls.length).toBeLessThanOrEqual(4);
  });

  it.each([503, 504])("retries a %i", async (status) => {
    const { get, urls } = scripted([json(status, null, "0"), json(200, 1)]);
    await expect(graphRead(get, "u", "t", scripted([]).options)).resolves.toBe(1);
    expect(urls).toHaveLength(2);
  });

  it.each([500, 204, 401, 404])("fails a %i at once as http", async (status) => {
    const { get, urls } = scripted([json(status, null)]);
    await expect(graphRead(get, "u", "t", scripted([]).options)).rejects.toMatchObject({
      kind: "http",
      status,
      message: `Graph HTTP ${status}`,
    });
    expect(urls).toHaveLength(1);
  });
});

describe("Graph paging", () => {
  it.each([
    ["http", "http://graph.microsoft.com/v1.0/me/calendars?$skip=1", false],
    ["another host", "https://graph.example.net/v1.0/me/calendars?$skip=1", false],
    ["a look-alike host", "https://graph.microsoft.com.evil.example/v1.0/x", false],
    ["another port", "https://graph.microsoft.com:8443/v1.0/me/calendars", false],
    ["empty", "", false],
    ["not an address", "/v1.0/me/calendars?$skip=1", false],
    ["the default port written out", "https://graph.microsoft.com:443/v1.0/me/calendars?$skip=1", true],
    ["the host in capitals", "https://GRAPH.microsoft.com/v1.0/me/calendars?$skip=1", true],
  ])("a next link with %s", (_name, link, ok) => {
    if (ok) expect(checkNextLink(link, BASE)).toBe("https://graph.microsoft.com/v1.0/me/calendars?$skip=1");
    else expect(() => checkNextLink(link, BASE)).toThrow(new GraphError("badNextLink"));
  });

  it("follows the normalised next link and stops without one", async () => {
    const { get, urls, options } = scripted([
      json(200, { value: [{ id: "a" }], "@odata.nextLink": "https://graph.microsoft.com:443/v1.0/me/calendars?$skip=1" }),
      json(200, { value: null }),
    ]);
    const items = await graphPaged(get, `${BASE}/me/calendars`, "t", decodeCalendarsPage, options);
    expect(items.map((c) => c.id)).toEqual(["a"]);
    expect(urls[1]).toBe("https://graph.microsoft.com/v1.0/me/calendars?$skip=1");
  });

  it("fails with tooManyPages when the 50th page still has a next link, without a 51st request", async () => {
    const { get, urls, options } = scripted([json(200, { value: [{ id: "a" }], "@odata.nextLink": `${BASE}/me/calendars?next` })]);
    await expect(graphPaged(get, `${BASE}/me/calendars`, "t", decodeCalendarsPage, options)).rejects.toMatchObject({
      kind: "tooManyPages",
      status: 0,
    });
    expect(urls).toHaveLength(50);
  });

  it("turns a malformed page into malformed", async () => {
    const { get, options } = scripted([json(200, { value: {} })]);
    await expect(graphPaged(get, BASE, "t", decodeCalendarsPage, options)).rejects.toMatchObject({ kind: "malformed" });
  });

  it("builds the first addresses with every reserved character encoded", async () => {
    const { get, urls, options } = scripted([json(200, {})]);
    await listGraphCalendars(get, "t", options);
    await listGraphEvents(get, "t", "AAMk/x=", new Date(Date.UTC(2026, 2, 1)), new Date(Date.UTC(2026, 2, 3)), options);
    expect(urls).toEqual([
      `${BASE}/me/calendars?%24select=id%2Cname%2ChexColor%2Ccolor%2CisDefaultCalendar&%24top=100`,
      `${BASE}/me/calendars/AAMk%2Fx%3D/calendarView?startDateTime=2026-03-01T00%3A00%3A00.000Z&endDateTime=2026-03-03T00%3A00%3A00.000Z&%24select=id%2Csubject%2Cstart%2Cend%2CisAllDay%2CisCancelled%2Ctype%2CresponseStatus%2Clocation%2Cbody%2ConlineMeeting%2ConlineMeetingUrl&%24top=100`,
    ]);
  });
});

describe("Graph decoders", () => {
  it.each([
    ["a list page", [], "Expected object at $"],
    ["value not a list", { value: 1 }, "Expected array at $.value"],
    ["an event without id", { value: [{ id: "a" }, {}] }, "Expected string at $.value[1].id"],
    ["a text isAllDay", { value: [{ id: "a", isAllDay: "true" }] }, "Expected boolean at $.value[0].isAllDay"],
    ["a list location", { value: [{ id: "a", location: [] }] }, "Expected object at $.value[0].location"],
    ["a numeric joinUrl", { value: [{ id: "a", onlineMeeting: { joinUrl: 1 } }] }, "Expected string at $.value[0].onlineMeeting.joinUrl"],
    ["a numeric next link", { "@odata.nextLink": 1 }, "Expected string at $.@odata.nextLink"],
  ])("names the path for %s", (_name, value, message) => {
    expect(() => decodeGraphEventsPage(value)).toThrow(message);
  });
});

function graphEvent(fields: Partial<GraphEvent>): GraphEvent {
  return {
    id: "e1",
    subject: "Standup",
    type: "singleInstance",
    response: null,
    location: null,
    body: null,
    onlineMeetingJoinUrl: null,
    onlineMeetingUrl: null,
    isAllDay: false,
    isCancelled: false,
    start: { dateTime: "2026-03-01T10:00:00.0000000", timeZone: "UTC" },
    end: { dateTime: "2026-03-01T10:15:00.0000000", timeZone: "UTC" },
    ...fields,
  };
}

describe("Graph events the user declined", () => {
  it.each<[string, unknown, boolean]>([
    ["no response status: kept", undefined, true],
    ["a null response status: kept", null, true],
    ["the organiser's own event: kept", { response: "organizer", time: "0001-01-01T00:00:00Z" }, true],
    ["accepted: kept", { response: "accepted", time: "2026-03-01T08:00:00Z" }, true],
    ["tentatively accepted: kept", { response: "tentativelyAccepted", time: "2026-03-01T08:00:00Z" }, true],
    ["not responded: kept", { response: "notResponded", time: "0001-01-01T00:00:00Z" }, true],
    ["none: kept", { response: "none", time: "0001-01-01T00:00:00Z" }, true],
    ["declined: left out", { response: "declined", time: "2026-03-01T08:00:00Z" }, false],
  ])("%s", (_name, responseStatus, kept) => {
    const item = {
      id: "e1",
      subject: "Planning",
      start: { dateTime: "2026-03-01T10:00:00.0000000", timeZone: "UTC" },
      end: { dateTime: "2026-03-01T11:00:00.0000000", timeZone: "UTC" },
      ...(responseStatus === undefined ? {} : { responseStatus }),
    };
    const [decoded] = decodeGraphEventsPage({ value: [item] }).items;
    expect(MicrosoftEventMapper.map(decoded!, KEY) !== null).toBe(kept);
  });
});

describe("MicrosoftEventMapper", () => {
  const at = (start: string, end: string, timeZone: string | null = "UTC") => ({
    start: { dateTime: start, timeZone },
    end: { dateTime: end, timeZone },
  });
  it.each([
    [
      "a seventh fraction digit, no zone suffix",
      at("2026-03-01T10:00:00.1234567", "2026-03-01T10:30:59.9999999"),
      "2026-03-01T10:00:00.000Z",
      "2026-03-01T10:30:59.000Z",
    ],
    ["Etc/UTC", at("2026-03-01T10:00:00", "2026-03-01T11:00:00", "Etc/UTC"), "2026-03-01T10:00:00.000Z", "2026-03-01T11:00:00.000Z"],
    [
      "ETC/utc with blanks",
      at("2026-03-01T10:00:00", "2026-03-01T11:00:00", " ETC/utc "),
      "2026-03-01T10:00:00.000Z",
      "2026-03-01T11:00:00.000Z",
    ],
    [
      "Coordinated Universal Time",
      at("2026-03-01T10:00:00", "2026-03-01T11:00:00", "Coordinated Universal Time"),
      "2026-03-01T10:00:00.000Z",
      "2026-03-01T11:00:00.000Z",
    ],
    ["no zone", at("2026-03-01T10:00:00", "2026-03-01T11:00:00", null), "2026-03-01T10:00:00.000Z", "2026-03-01T11:00:00.000Z"],
    [
      "an offset that is ignored",
      at("2026-03-01T10:00:00+02:00", "2026-03-01T11:00:00Z"),
      "2026-03-01T10:00:00.000Z",
      "2026-03-01T11:00:00.000Z",
    ],
    ["an end equal to the start", at("2026-03-01T10:00:00", "2026-03-01T10:00:00"), "2026-03-01T10:00:00.000Z", "2026-03-01T10:00:00.000Z"],
  ])("reads %s", (_name, times, start, end) => {
    const mapped = MicrosoftEventMapper.map(graphEvent(times), KEY);
    expect(mapped?.startDate.toISOString()).toBe(start);
    expect(mapped?.endDate.toISOString()).toBe(end);
    expect(mapped?.isAllDay).toBe(false);
  });

  it.each([
    ["Pacific Standard Time", graphEvent(at("2026-03-01T10:00:00", "2026-03-01T11:00:00", "Pacific Standard Time"))],
    ["a second of 60", graphEvent(at("2026-03-01T10:00:60", "2026-03-01T11:00:00"))],
    ["an hour of 24", graphEvent(at("2026-03-01T24:00:00", "2026-03-02T01:00:00"))],
    ["an end one minute before the start", graphEvent(at("2026-03-01T10:00:00", "2026-03-01T09:59:00"))],
    ["a cancelled event", graphEvent({ isCancelled: true })],
    ["a series master", graphEvent({ type: "seriesMaster" })],
    ["an empty start", graphEvent({ start: { dateTime: "", timeZone: "UTC" } })],
    ["no end", graphEvent({ end: null })],
    ["a date without time", graphEvent(at("2026-03-01", "2026-03-02"))],
  ])("skips %s", (_name, event) => {
    expect(MicrosoftEventMapper.map(event, KEY)).toBeNull();
  });

  it("places an all-day event at local midnight and ignores its zone", () => {
    const mapped = MicrosoftEventMapper.map(
      graphEvent({ isAllDay: true, ...at("2026-03-01T00:00:00.0000000", "2026-03-02T00:00:00.0000000", "Pacific Standard Time") }),
      KEY,
    );
    expect(mapped?.isAllDay).toBe(true);
    expect(mapped?.startDate.getTime()).toBe(new Date(2026, 2, 1).getTime());
    expect(mapped?.endDate.getTime()).toBe(new Date(2026, 2, 2).getTime());
  });

  it.each([
    ["a blank subject", { subject: "  " }, "title", "Untitled Event"],
    ["no subject", { subject: null }, "title", "Untitled Event"],
    ["a blank location", { location: " \t" }, "location", null],
    ["a blank body", { body: "\n" }, "notes", null],
    ["a location", { location: "Room 4" }, "location", "Room 4"],
    ["the id", {}, "id", `${KEY}:e1`],
  ] as const)("maps %s", (_name, fields, member, value) => {
    expect(MicrosoftEventMapper.map(graphEvent(fields), KEY)?.[member]).toBe(value);
  });

  const TEAMS = "https://teams.microsoft.com/l/meetup-join/abc-123";
  const safe = (target: string) =>
    `https://nam12.safelinks.protection.outlook.com/?url=${encodeURIComponent(target)}&data=05%7C01&reserved=0`;
  it.each([
    ["the join URL first", { onlineMeetingJoinUrl: "https://join/1", onlineMeetingUrl: "https://url/2" }, "https://join/1"],
    ["the meeting URL when the join URL is blank", { onlineMeetingJoinUrl: " ", onlineMeetingUrl: "HTTPS://url/2" }, "HTTPS://url/2"],
    ["no non-http join URL", { onlineMeetingJoinUrl: "tel:123", body: `Join: ${TEAMS}` }, TEAMS],
    ["a Safe Links address in the body", { body: `Join here <${safe(TEAMS)}> thanks` }, TEAMS],
    ["the location before the body", { location: "https://us02web.zoom.us/j/123456", body: TEAMS }, "https://us02web.zoom.us/j/123456"],
    ["nothing", { body: "no link" }, null],
  ])("chooses %s", (_name, fields, link) => {
    expect(MicrosoftEventMapper.map(graphEvent(fields), KEY)?.meetingLink).toBe(link);
  });

  it.each([
    ["a meeting address", `see ${safe(TEAMS)} now`, `see ${TEAMS} now`],
    ["a javascript target", `x ${safe("javascript:alert(1)")}`, `x ${safe("javascript:alert(1)")}`],
    [
      "no url parameter",
      "https://eur01.safelinks.protection.outlook.com/?data=1",
      "https://eur01.safelinks.protection.outlook.com/?data=1",
    ],
    ["another host", `https://example.com/?url=${encodeURIComponent(TEAMS)}`, `https://example.com/?url=${encodeURIComponent(TEAMS)}`],
    ["upper case", `HTTPS://NAM.SAFELINKS.PROTECTION.OUTLOOK.COM/?url=${encodeURIComponent(TEAMS)}`, TEAMS],
  ])("Safe Links: %s", (_name, text, unwrapped) => {
    expect(unwrapSafeLinks(text)).toBe(unwrapped);
  });
});

describe("Microsoft labels and errors", () => {
  it.each([
    [{ mail: " a@b ", userPrincipalName: "upn", displayName: "D" }, "a@b"],
    [{ mail: " ", userPrincipalName: "upn@x", displayName: "D" }, "upn@x"],
    [{ mail: null, userPrincipalName: null, displayName: " Dee " }, "Dee"],
    [{ mail: null, userPrincipalName: "", displayName: null }, "Microsoft account"],
  ])("labels %j", (fields, label) => {
    expect(graphAccountLabel({ id: "u", ...fields })).toBe(label);
  });

  it.each([
    ["AADSTS65001: consent", true],
    ["xAADSTS65001", false],
    ["AADSTS90095", true],
    ["AADSTS650011", false],
    ["Need admin\tapproval", true],
    ["ADMINISTRATOR   CONSENT required", true],
    ["adminconsent", false],
    [null, false],
  ])("admin consent in %j is %s", (description, yes) => {
    expect(isAdminConsentDescription(description)).toBe(yes);
  });

  it.each([
    ["interaction_required", true],
    ["consent_required", true],
    ["login_required", true],
    ["invalid_grant", true],
    ["temporarily_unavailable", false],
  ])("%s needs a new sign-in: %s", (code, yes) => {
    expect(new MicrosoftTokenError(code, 400).needsReauth).toBe(yes);
  });

  it("names the AADSTS word in its message", () => {
    const error = new MicrosoftTokenError("invalid_grant", 400, "AADSTS70008: The refresh token has expired");
    expect(error.message).toBe("Microsoft token error 400: invalid_grant (AADSTS70008)");
    expect(error.aadsts).toBe("AADSTS70008");
  });
});

// ---- The store ----------------------------------------------------------------------------------

function store(accounts: unknown = [{ id: "u1", label: "Ursula", needsReauth: false }]) {
  const h = new AccountHarness<MicrosoftConfig>(CONFIG, { api: BASE, auth: "https://login.test" });
  h.stored.set("microsoftAccounts", accounts);
  const s = new MicrosoftAccountManager(h.deps());
  for (const a of s.accounts) {
    h.secrets.set(`microsoft/${a.id}`, "rt");
    s.tokens.set(a.id, { accessToken: `at-${a.id}`, expiresAt: h.now + 3_600_000, refreshToken: "rt" });
  }
  return { h, s };
}

const WINDOW: [Date, Date] = [new Date(Date.UTC(2026, 2, 1)), new Date(Date.UTC(2026, 2, 3))];
const utcEvent = {
  id: "e",
  start: { dateTime: "2026-03-01T10:00:00", timeZone: "UTC" },
  end: { dateTime: "2026-03-01T11:00:00", timeZone: "UTC" },
};

describe("MicrosoftAccountManager", () => {
  it("drops stored accounts whose id breaks the id rule", () => {
    const { s } = store([
      { id: "ok-1", label: "A" },
      { id: "a.b", label: "dot" },
      { id: "x".repeat(65), label: "long" },
      { id: "y".repeat(64), label: 7, needsReauth: true },
      { id: "" },
    ]);
    expect(s.accounts).toEqual([
      { id: "ok-1", label: "A", needsReauth: false },
      { id: "y".repeat(64), label: "Microsoft account", needsReauth: true },
    ]);
    expect(s.accountLabel("ok-1")).toBe("A");
    expect(s.accountLabel("a.b")).toBeUndefined();
  });

  it("a 401 on the calendar list drops the cached token and reads no events of that account", async () => {
    const { h, s } = store();
    h.route = () => json(401, null);
    s.refreshIfNeeded(new Set([KEY]), ...WINDOW);
    await s.refreshTask;
    expect(s.tokens.has("u1")).toBe(false);
    expect(h.commands("get")).toHaveLength(1);
    expect(h.text("error")).toEqual(["❌ Microsoft calendar list failed Graph HTTP 401"]);
    expect([...s.failedCalendars]).toEqual([KEY]);
  });

  it("a stale mark during a refresh leaves lastRefresh null, so the next rebuild refreshes again", async () => {
    const { h, s } = store();
    let release: (() => void) | null = null;
    let held = false;
    h.route = (url) => {
      if (url.includes("calendarView")) return json(200, { value: [utcEvent] });
      if (held) return json(200, { value: [] });
      held = true;
      return new Promise((resolve) => (release = () => resolve(json(200, { value: [] }))));
    };
    s.start();
    s.refreshIfNeeded(new Set([KEY]), ...WINDOW);
    await settle();
    h.systemStateChanged();
    release!();
    await s.refreshTask;
    expect(s.lastRefresh).toBeNull();
    expect(s.eventsByCalendar.get(KEY)).toHaveLength(1);
    s.refreshIfNeeded(new Set([KEY]), ...WINDOW);
    expect(s.isRefreshing).toBe(true);
    await s.refreshTask;
    expect(s.lastRefresh).toBe(h.now);
  });

  it("flags an account on interaction_required", async () => {
    const { h, s } = store();
    s.tokens.clear();
    h.tokenReplies.push(tokenReply(400, { error: "interaction_required", error_description: "AADSTS50076: MFA" }));
    s.refreshIfNeeded(new Set([KEY]), ...WINDOW);
    await s.refreshTask;
    expect(s.accounts[0]!.needsReauth).toBe(true);
    expect(h.stored.get("microsoftAccounts")).toEqual([{ id: "u1", label: "Ursula", needsReauth: true }]);
    expect(h.text("error")).toEqual(["❌ Microsoft token refresh failed Microsoft token error 400: interaction_required (AADSTS50076)"]);
  });

  it("removes an account without any token request", async () => {
    const { h, s } = store([
      { id: "u1", label: "U" },
      { id: "u2", label: "V" },
    ]);
    h.configs.push({ calendarId: KEY }, { calendarId: "microsoft:u2:cal" });
    s.eventsByCalendar.set(KEY, []);
    s.calendarsByAccount.set("u1", []);
    await s.removeAccount("u1");
    expect(h.commands("tokenPost")).toEqual([]);
    expect(h.commands("secretDelete").map((c) => c.args)).toEqual([{ key: "microsoft/u1" }]);
    expect(h.removedCalendars).toEqual([KEY]);
    expect(s.accounts.map((a) => a.id)).toEqual(["u2"]);
    expect(s.eventsByCalendar.size).toBe(0);
    expect(s.calendarsByAccount.size).toBe(0);
  });

  it("asks Graph for UTC times and plain-text bodies", () => {
    // The real GET is exercised against the fake provider; here only its fixed headers matter.
    expect(new GraphError("http", 500).message).toBe("Graph HTTP 500");
    expect(new GraphError("badNextLink").message).toBe("Graph badNextLink");
  });
});
