import { describe, expect, it } from "vitest";
import type { TokenPostResult } from "../../shared/bridge";
import type { GoogleConfig } from "../../shared/config";
import { fetchAllPages, type GoogleTokenError, googleExchangeForm, googleRefreshForm, listGoogleEvents } from "./google/client";
import { decodeCalendarListPage, decodeEventsPage, type GoogleEvent } from "./google/decoders";
import { GoogleEventMapper, parseGoogleDate, parseGoogleDateTime } from "./google/mapping";
import { GoogleAccountManager, GoogleCalendarKey } from "./google/store";
import { AccountHarness, json, settle, tokenReply } from "../testing/accountHarness";
import type { ApiGet } from "./types";

const CONFIG: GoogleConfig = { clientId: "id-1", clientSecret: null };
const KEY = "google:ada@example.com:primary";
const utc = (text: string) => Date.parse(text);

describe("GoogleCalendarKey", () => {
  it.each([
    ["google:ada@example.com:team:x@group", { account: "ada@example.com", calendarId: "team:x@group" }],
    ["google::id", null],
    ["google:ada@example.com:", null],
    ["google:ada@example.com", null],
    ["microsoft:u1:cal", null],
  ])("parses %s", (key, parsed) => {
    expect(GoogleCalendarKey.parse(key)).toEqual(parsed);
  });

  it("makes keys that parse back", () => {
    expect(GoogleCalendarKey.parse(GoogleCalendarKey.make("a@b", "c:d"))).toEqual({ account: "a@b", calendarId: "c:d" });
  });
});

describe("Google times", () => {
  it.each([
    ["2026-03-01T10:00:00Z", utc("2026-03-01T10:00:00Z")],
    ["2026-03-01T10:00:00+02:00", utc("2026-03-01T08:00:00Z")],
    ["2026-03-01T10:00:00-05:30", utc("2026-03-01T15:30:00Z")],
    ["2026-03-01T10:00:00.5Z", utc("2026-03-01T10:00:00.500Z")],
    ["2026-03-01T10:00:00.0004Z", utc("2026-03-01T10:00:00Z")],
    ["2026-03-01T10:00:00.9996Z", utc("2026-03-01T10:00:01Z")],
    ["2026-03-01T10:59:60Z", utc("2026-03-01T11:00:00Z")],
    ["2026-02-31T10:00:00Z", utc("2026-03-03T10:00:00Z")],
    ["0050-01-01T00:00:00Z", new Date("0050-01-01T00:00:00Z").getTime()],
    ["2026-03-01T24:00:00Z", null],
    ["2026-03-01T10:00:00z", null],
    ["2026-03-01t10:00:00Z", null],
    ["2026-13-01T10:00:00Z", null],
    ["2026-03-00T10:00:00Z", null],
    ["2026-03-01T10:60:00Z", null],
    ["2026-03-01T10:00:61Z", null],
    ["2026-03-01T10:00:00", null],
    ["2026-03-01T10:00:00.Z", null],
    ["2026-03-01T10:00Z", null],
    ["2026-03-01T10:00:00+0200", null],
  ])("reads %s", (text, ms) => {
    expect(parseGoogleDateTime(text)).toBe(ms);
  });

  it.each([
    ["2026-03-01", [2026, 2, 1]],
    ["2026-3-1", [2026, 2, 1]],
    ["2026-02-30", [2026, 2, 2]],
    ["2026-13-01", [2027, 0, 1]],
  ])("places the date %s at local midnight", (text, [y, m, d]) => {
    const expected = new Date(2000, 0, 1);
    expected.setFullYear(y!, m, d);
    expected.setHours(0, 0, 0, 0);
    expect(parseGoogleDate(text)?.getTime()).toBe(expected.getTime());
  });

  it("keeps a two-digit year literal", () => {
    expect(parseGoogleDate("0099-01-02")?.getFullYear()).toBe(99);
  });

  it.each(["2026-03", "2026-03-01-02", "abc", "2026-03-x1"])("refuses the date %s", (text) => {
    expect(parseGoogleDate(text)).toBeNull();
  });
});

function event(fields: Partial<GoogleEvent>): GoogleEvent {
  return {
    id: "e1",
    status: "confirmed",
    summary: "Planning",
    location: null,
    description: null,
    hangoutLink: null,
    conferenceData: null,
    start: { dateTime: "2026-03-01T10:00:00Z", date: null },
    end: { dateTime: "2026-03-01T11:00:00Z", date: null },
    attendees: null,
    ...fields,
  };
}

describe("GoogleEventMapper", () => {
  it("maps a timed event", () => {
    expect(GoogleEventMapper.map(event({ location: "Room 1", description: "Agenda" }), KEY)).toEqual({
      id: `${KEY}:e1`,
      title: "Planning",
      startDate: new Date("2026-03-01T10:00:00Z"),
      endDate: new Date("2026-03-01T11:00:00Z"),
      isAllDay: false,
      location: "Room 1",
      notes: "Agenda",
      meetingLink: null,
    });
  });

  it("maps an event with only dates as all-day, midnight to midnight", () => {
    const mapped = GoogleEventMapper.map(
      event({ start: { dateTime: null, date: "2026-03-01" }, end: { dateTime: null, date: "2026-03-02" } }),
      KEY,
    );
    expect(mapped?.isAllDay).toBe(true);
    expect(mapped?.startDate.getTime()).toBe(new Date(2026, 2, 1).getTime());
    expect(mapped?.endDate.getTime()).toBe(new Date(2026, 2, 2).getTime());
  });

  it.each([
    ["a cancelled event", event({ status: "cancelled" })],
    ["no start", event({ start: null })],
    ["no end", event({ end: null })],
    ["an hour of 24 without dates", event({ start: { dateTime: "2026-03-01T24:00:00Z", date: null } })],
    ["a lower-case z without dates", event({ end: { dateTime: "2026-03-01T11:00:00z", date: null } })],
    ["a timed start with an all-day end", event({ end: { dateTime: null, date: "2026-03-02" } })],
  ])("skips %s", (_name, e) => {
    expect(GoogleEventMapper.map(e, KEY)).toBeNull();
  });

  it("falls back to the dates when a time does not read", () => {
    const mapped = GoogleEventMapper.map(
      event({
        start: { dateTime: "2026-03-01T24:00:00Z", date: "2026-03-01" },
        end: { dateTime: "2026-03-02T00:00:00Z", date: "2026-03-02" },
      }),
      KEY,
    );
    expect(mapped?.isAllDay).toBe(true);
  });

  it.each([
    ["no summary", null, "Untitled Event"],
    ["an empty summary", "", ""],
  ])("titles an event with %s", (_name, summary, title) => {
    expect(GoogleEventMapper.map(event({ summary }), KEY)?.title).toBe(title);
  });

  const points = (...list: [string | null, string | null][]) => ({
    entryPoints: list.map(([entryPointType, uri]) => ({ entryPointType, uri })),
  });
  it.each([
    [
      "the hangout link over a video entry",
      "https://meet.google.com/a",
      points(["video", "https://zoom.us/j/1"]),
      "https://meet.google.com/a",
    ],
    ["the first video entry", null, points(["phone", "tel:1"], ["video", "https://v/1"], ["video", "https://v/2"]), "https://v/1"],
    ["none", null, points(["phone", "tel:1"]), null],
  ])("chooses %s as the meeting link", (_name, hangoutLink, conferenceData, link) => {
    expect(GoogleEventMapper.map(event({ hangoutLink, conferenceData }), KEY)?.meetingLink).toBe(link);
  });
});

describe("Google events the user declined", () => {
  const me = { email: "ada@example.com", self: true };
  const colleague = { email: "bob@example.com", displayName: "Bob" };
  it.each<[string, unknown, boolean]>([
    ["no attendees: kept", undefined, true],
    ["an empty attendee list: kept", [], true],
    [
      "the own entry accepted: kept",
      [
        { ...colleague, organizer: true, responseStatus: "accepted" },
        { ...me, responseStatus: "accepted" },
      ],
      true,
    ],
    ["the own entry not answered yet: kept", [{ ...me, responseStatus: "needsAction" }], true],
    ["the own entry tentative: kept", [{ ...me, responseStatus: "tentative" }], true],
    [
      "only someone else declined: kept",
      [
        { ...colleague, responseStatus: "declined" },
        { ...me, responseStatus: "accepted" },
      ],
      true,
    ],
    ["a declined entry that is not the own one: kept", [{ ...colleague, self: false, responseStatus: "declined" }], true],
    ["the own entry declined by the organiser: kept", [{ ...me, organizer: true, responseStatus: "declined" }], true],
    [
      "the own entry declined: left out",
      [
        { ...colleague, organizer: true, responseStatus: "accepted" },
        { ...me, responseStatus: "declined" },
      ],
      false,
    ],
  ])("%s", (_name, attendees, kept) => {
    const item = {
      id: "e1",
      summary: "Planning",
      start: { dateTime: "2026-03-01T10:00:00Z" },
      end: { dateTime: "2026-03-01T11:00:00Z" },
      ...(attendees === undefined ? {} : { attendees }),
    };
    const [decoded] = decodeEventsPage({ items: [item] }).items;
    expect(GoogleEventMapper.map(decoded!, KEY) !== null).toBe(kept);
  });

  // The attendee list only filters out declined events: an entry of a shape it does not expect
  // reads as not declined, and the calendar keeps every other event of the page.
  it.each<[string, unknown]>([
    ["a list that is an object", { self: true, responseStatus: "declined" }],
    ["a list that is a text", "declined"],
    ["an entry that is a text", ["ada@example.com"]],
    ["an entry that is null", [null]],
    ["an entry that is a list", [[me]]],
    ["a self that is a text", [{ ...me, self: "yes", responseStatus: "declined" }]],
    ["an organizer that is a number", [{ ...me, organizer: 0, responseStatus: "declined" }]],
    ["a response that is a number", [{ ...me, responseStatus: 3 }]],
    ["a response that is an object", [{ ...me, responseStatus: { value: "declined" } }]],
  ])("keeps the event and the rest of the page with %s", (_name, attendees) => {
    const timed = { start: { dateTime: "2026-03-01T10:00:00Z" }, end: { dateTime: "2026-03-01T11:00:00Z" } };
    const page = decodeEventsPage({
      items: [
        { id: "before", ...timed },
        { id: "odd", ...timed, attendees },
        {
          id: "after",
          ...timed,
          attendees: [
            { ...colleague, organizer: true },
            { ...me, responseStatus: "declined" },
          ],
        },
      ],
    });
    expect(page.items.map((item) => [item.id, GoogleEventMapper.map(item, KEY) !== null])).toEqual([
      ["before", true],
      ["odd", true],
      ["after", false],
    ]);
  });
});

describe("Google decoders", () => {
  it.each([
    ["a list", [], "Expected object at $"],
    ["a text that is not JSON", "{oops", "Invalid JSON at $"],
    ["items not a list", { items: {} }, "Expected array at $.items"],
    ["an item without id", { items: [{ id: "a" }, { id: "b" }, { id: "c" }, {}] }, "Expected string at $.items[3].id"],
    [
      "a start that is a list",
      { items: [{ id: "a" }, { id: "b" }, { id: "c" }, { id: "d", start: [] }] },
      "Expected object at $.items[3].start",
    ],
    ["a numeric summary", { items: [{ id: "a", summary: 3 }] }, "Expected string at $.items[0].summary"],
    [
      "an entry point type",
      { items: [{ id: "a", conferenceData: { entryPoints: [{ entryPointType: 1 }] } }] },
      "Expected string at $.items[0].conferenceData.entryPoints[0].entryPointType",
    ],
    ["a text page token", { nextPageToken: 5 }, "Expected string at $.nextPageToken"],
  ])("names the path for %s", (_name, value, message) => {
    expect(() => decodeEventsPage(value)).toThrow(message);
  });

  it("reads a page sent as a JSON text, nulls as missing", () => {
    expect(decodeEventsPage(JSON.stringify({ items: [{ id: "a", summary: null, start: null }], nextPageToken: null }))).toEqual({
      items: [expect.objectContaining({ id: "a", summary: null, start: null })],
      nextPageToken: null,
    });
  });

  it("insists on a bool primary", () => {
    expect(() => decodeCalendarListPage({ items: [{ id: "a", primary: "yes" }] })).toThrow("Expected bool at $.items[0].primary");
  });
});

describe("Google requests", () => {
  function pager(pages: unknown[]): { get: ApiGet; urls: string[] } {
    const urls: string[] = [];
    return {
      urls,
      get: async (url) => {
        urls.push(url);
        return json(200, pages[urls.length - 1]);
      },
    };
  }

  it("pages on until the token is empty, with pageToken after the other parameters", async () => {
    const { get, urls } = pager([
      { items: [{ id: "1" }], nextPageToken: "p2" },
      { nextPageToken: "p3" },
      { items: [{ id: "3" }], nextPageToken: "" },
    ]);
    const items = await fetchAllPages(get, "t", "https://api/x", [["a", "b c"]], decodeCalendarListPage);
    expect(items.map((i) => i.id)).toEqual(["1", "3"]);
    expect(urls).toEqual(["https://api/x?a=b+c", "https://api/x?a=b+c&pageToken=p2", "https://api/x?a=b+c&pageToken=p3"]);
  });

  it("asks for events with the parameters in order and the calendar id encoded", async () => {
    const { get, urls } = pager([{}]);
    await listGoogleEvents(
      get,
      "https://g/calendar/v3",
      "t",
      "team#1@group.calendar",
      new Date(Date.UTC(2026, 2, 1)),
      new Date(Date.UTC(2026, 2, 3)),
    );
    expect(urls).toEqual([
      "https://g/calendar/v3/calendars/team%231%40group.calendar/events?timeMin=2026-03-01T00%3A00%3A00.000Z&timeMax=2026-03-03T00%3A00%3A00.000Z&singleEvents=true&orderBy=startTime&eventTypes=default&maxResults=250",
    ]);
  });

  it("fails the listing on a status other than 200", async () => {
    const get: ApiGet = async () => json(401, null);
    await expect(fetchAllPages(get, "t", "https://x", [], decodeEventsPage)).rejects.toMatchObject({
      name: "GoogleCalendarAPIError",
      status: 401,
      message: "Google Calendar API HTTP 401",
    });
  });

  it("forms carry no client secret when none is configured", () => {
    expect(googleExchangeForm(CONFIG, "c", "v", "r")).not.toHaveProperty("client_secret");
    expect(googleRefreshForm(CONFIG, "r")).toEqual({ client_id: "id-1", grant_type: "refresh_token", refresh_token: "r" });
    expect(Object.keys(googleRefreshForm({ clientId: "i", clientSecret: "s" }, "r")).at(-1)).toBe("client_secret");
  });
});

// ---- The store's refresh and removal ------------------------------------------------------------

function connectedStore(accounts: { email: string; needsReauth?: boolean }[]) {
  const h = new AccountHarness<GoogleConfig>(CONFIG);
  h.stored.set("googleAccounts", accounts);
  const store = new GoogleAccountManager(h.deps());
  for (const a of accounts) {
    h.secrets.set(`google/${a.email}`, `rt-${a.email}`);
    store.tokens.set(a.email, { accessToken: `at-${a.email}`, expiresAt: h.now + 3_600_000, refreshToken: "rt" });
  }
  return { h, store };
}

const WINDOW: [Date, Date] = [new Date(Date.UTC(2026, 2, 1)), new Date(Date.UTC(2026, 2, 3))];
const googleEvent = (id: string) => ({ id, start: { dateTime: "2026-03-01T10:00:00Z" }, end: { dateTime: "2026-03-01T11:00:00Z" } });

async function refresh(store: GoogleAccountManager, keys: string[]) {
  store.refreshIfNeeded(new Set(keys), ...WINDOW);
  await store.refreshTask;
  await settle();
}

describe("GoogleAccountManager", () => {
  it("loads only well-formed account records", () => {
    const h = new AccountHarness<GoogleConfig>(CONFIG);
    h.stored.set("googleAccounts", [{ email: "a@x", needsReauth: true }, { email: 5 }, "b@x", null, { email: "c@x", needsReauth: "yes" }]);
    expect(new GoogleAccountManager(h.deps()).accounts).toEqual([
      { email: "a@x", needsReauth: true },
      { email: "c@x", needsReauth: false },
    ]);
    h.stored.set("googleAccounts", { email: "a@x" });
    expect(new GoogleAccountManager(h.deps()).accounts).toEqual([]);
  });

  it("refreshes calendar lists and events, and keeps a failing calendar's old events", async () => {
    const { h, store } = connectedStore([{ email: "ada@example.com" }]);
    const bad = "google:ada@example.com:bad";
    store.eventsByCalendar.set(bad, [{ id: "old" } as never]);
    store.eventsByCalendar.set("google:ada@example.com:dropped", []);
    h.route = (url) => {
      if (url.includes("calendarList")) return json(200, { items: [{ id: "ada@example.com", primary: true }] });
      if (url.includes("/calendars/bad/")) return json(401, null);
      return json(200, { items: [googleEvent("e1"), { ...googleEvent("e2"), status: "cancelled" }] });
    };
    await refresh(store, [KEY, bad, "microsoft:u:c"]);
    expect(store.eventsByCalendar.get(KEY)?.map((e) => e.id)).toEqual([`${KEY}:e1`]);
    expect(store.eventsByCalendar.get(bad)).toEqual([{ id: "old" }]);
    expect(store.eventsByCalendar.has("google:ada@example.com:dropped")).toBe(false);
    expect([...store.failedCalendars]).toEqual([bad]);
    expect(store.calendarsByAccount.get("ada@example.com")).toHaveLength(1);
    expect(h.text("error")).toEqual(["❌ Google events fetch failed Google Calendar API HTTP 401"]);
    expect(store.lastRefresh).toBe(h.now);
    expect(store.isRefreshing).toBe(false);
  });

  it("runs again only after five minutes, a stale mark or a new calendar; failed calendars are not retried sooner", async () => {
    const { h, store } = connectedStore([{ email: "ada@example.com" }]);
    h.route = (url) => (url.includes("calendarList") ? json(200, {}) : json(500, null));
    await refresh(store, [KEY]);
    const after = h.calls.length;
    await refresh(store, [KEY]);
    h.now += 299_999;
    await refresh(store, [KEY]);
    expect(h.calls.length).toBe(after);
    await refresh(store, [KEY, "google:ada@example.com:new"]);
    expect(h.calls.length).toBeGreaterThan(after);
    const again = h.calls.length;
    h.systemStateChanged(); // nothing subscribed yet
    store.start();
    h.systemStateChanged();
    expect(store.lastRefresh).toBeNull();
    await refresh(store, [KEY]);
    expect(h.calls.length).toBeGreaterThan(again);
  });

  it("flags an account whose token is refused with invalid_grant and skips it afterwards", async () => {
    const { h, store } = connectedStore([{ email: "ada@example.com" }]);
    store.tokens.clear();
    h.tokenReplies.push(tokenReply(400, { error: "invalid_grant" }));
    await refresh(store, [KEY]);
    expect(store.accounts[0]!.needsReauth).toBe(true);
    expect(h.stored.get("googleAccounts")).toEqual([{ email: "ada@example.com", needsReauth: true }]);
    expect(h.text("error")).toEqual(["❌ Google token refresh failed Google token error 400: invalid_grant"]);
    expect([...store.failedCalendars]).toEqual([KEY]);
    h.now += 300_000;
    await refresh(store, [KEY]);
    expect(h.commands("tokenPost")).toHaveLength(1);
  });

  it("a token error other than invalid_grant only skips the account", async () => {
    const { h, store } = connectedStore([{ email: "ada@example.com" }]);
    store.tokens.clear();
    h.tokenReplies.push(tokenReply(503, "<html/>"));
    await refresh(store, [KEY]);
    expect(store.accounts[0]!.needsReauth).toBe(false);
    expect(h.text("error")).toEqual(["❌ Google token refresh failed Google token error 503: http_503"]);
  });

  it("reads events even when the calendar list fails", async () => {
    const { h, store } = connectedStore([{ email: "ada@example.com" }]);
    h.route = (url) => (url.includes("calendarList") ? json(500, null) : json(200, { items: [googleEvent("e")] }));
    await refresh(store, [KEY]);
    expect(store.eventsByCalendar.get(KEY)).toHaveLength(1);
    expect(h.text("error")).toEqual(["❌ Google calendar list failed Google Calendar API HTTP 500"]);
  });

  it("a refresh with no accounts does not start", () => {
    const { h, store } = connectedStore([]);
    store.refreshIfNeeded(new Set([KEY]), ...WINDOW);
    expect(store.isRefreshing).toBe(false);
    expect(h.calls).toEqual([]);
  });

  it("an account removed during a refresh leaves nothing behind", async () => {
    const { h, store } = connectedStore([{ email: "ada@example.com" }]);
    let release: () => void = () => undefined;
    h.route = (url) =>
      url.includes("calendarList")
        ? new Promise((resolve) => (release = () => resolve(json(200, { items: [{ id: "x" }] }))))
        : json(200, { items: [googleEvent("e")] });
    store.refreshIfNeeded(new Set([KEY]), ...WINDOW);
    await settle();
    await store.removeAccount("ada@example.com");
    release();
    await store.refreshTask;
    expect(store.calendarsByAccount.size).toBe(0);
    expect(store.eventsByCalendar.size).toBe(0);
  });

  it("removes an account: revokes the stored token, deletes the secret, drops its calendars and settings", async () => {
    const { h, store } = connectedStore([{ email: "ada@example.com" }, { email: "bob@example.com" }]);
    h.configs.push({ calendarId: KEY }, { calendarId: "google:bob@example.com:x" }, { calendarId: "google:ada@example.com:team:1" });
    store.calendarsByAccount.set("ada@example.com", []);
    store.eventsByCalendar.set(KEY, []);
    h.tokenReplies.push(tokenReply(200, {}));
    await store.removeAccount("ada@example.com");
    expect(h.commands("tokenPost").map((c) => c.args)).toEqual([{ path: "/revoke", form: { token: "rt-ada@example.com" } }]);
    expect(h.secrets.has("google/ada@example.com")).toBe(false);
    expect(h.removedCalendars).toEqual([KEY, "google:ada@example.com:team:1"]);
    expect(store.accounts.map((a) => a.email)).toEqual(["bob@example.com"]);
    expect(store.tokens.has("ada@example.com")).toBe(false);
    expect(store.eventsByCalendar.size).toBe(0);
    expect(h.stored.get("googleAccounts")).toEqual([{ email: "bob@example.com", needsReauth: false }]);
  });

  it("a token rotated while the account is being removed is not left stored", async () => {
    const { h, store } = connectedStore([{ email: "ada@example.com" }]);
    store.tokens.clear();
    let answerRefresh: (reply: TokenPostResult) => void = () => undefined;
    h.tokenReplies.push(new Promise((resolve) => (answerRefresh = resolve)), tokenReply(200, {}));
    const refreshed = store.freshToken("ada@example.com").then(
      () => "resolved",
      (error: GoogleTokenError) => error.code,
    );
    await settle();
    // The rotated token arrives after the removal deleted the secret, before the removal ends.
    h.secretDeleteImpl = async (key) => {
      h.secrets.delete(key);
      answerRefresh(tokenReply(200, { access_token: "at-new", expires_in: 3600, refresh_token: "rt-rotated" }));
      await settle();
    };
    await store.removeAccount("ada@example.com");
    await refreshed;
    expect(h.secrets.has("google/ada@example.com")).toBe(false);
    expect(store.tokens.has("ada@example.com")).toBe(false);
  });

  it("removes an account without a stored token without a revoke request", async () => {
    const { h, store } = connectedStore([{ email: "ada@example.com" }]);
    h.secrets.clear();
    h.tokenReplies.push(new Error("must not be called"));
    await store.removeAccount("ada@example.com");
    expect(h.commands("tokenPost")).toEqual([]);
    expect(store.accounts).toEqual([]);
  });
});
