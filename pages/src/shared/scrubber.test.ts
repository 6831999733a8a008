import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { scrubBreadcrumb, scrubDictionary, scrubEvent, scrubStacktrace, scrubText, scrubURL, scrubValue } from "./scrubber";

// The cases of the core's redact(text), shared so the two halves cannot drift apart.
const VECTORS_PATH = resolve(import.meta.dirname, "../../../tests/fixtures/redaction_vectors.json");
const hasVectors = existsSync(VECTORS_PATH);
const vectors: { name: string; input: string; want: string }[] = hasVectors
  ? (JSON.parse(readFileSync(VECTORS_PATH, "utf8")) as { name: string; input: string; want: string }[])
  : [];

describe.skipIf(!hasVectors)("scrubText follows the core's redaction vectors", () => {
  it.each(vectors.map((v) => [v.name, v.input, v.want] as const))("%s", (_name, input, want) => {
    expect(scrubText(input)).toBe(want);
  });
});

describe("scrubText and scrubURL, cases of the pages' own", () => {
  it.each([
    ["Unicode lower-casing of an unparsable address", "https://:1/OUTLOOK.COM/x", "[Filtered]"],
    [
      "an address in capitals on a listed sub-domain",
      "https://WWW.GOOGLEAPIS.COM/calendar/v3/x?key=1",
      "https://WWW.GOOGLEAPIS.COM/[Filtered]",
    ],
    [
      "a calendar id in an address path of an unlisted host",
      "https://example.org/c/jane%40example.com/e",
      "https://example.org/c/[Filtered]/e",
    ],
    // U+0085 is Unicode white space but not in JavaScript's `\s`.
    ["a next-line character ends an address as a blank does", "https://example.org/a?q=1\u0085b", "https://example.org/a\u0085b"],
    ["a token in non-Latin text", "ключ token=abc123 конец", "ключ token=[Filtered] конец"],
  ])("scrubText: %s", (_name, input, want) => {
    expect(scrubText(input)).toBe(want);
  });

  it.each([
    [
      "a listed host loses its path and query",
      "https://www.googleapis.com/calendar/v3/calendars/x/events?timeMin=1",
      "https://www.googleapis.com/[Filtered]",
    ],
    ["no trailing punctuation is split off", "https://example.org/a.", "https://example.org/a."],
    ["an unlisted host keeps its path, without the query", "https://example.org/a/b?token=x", "https://example.org/a/b"],
    ["a relative address is cut before its query", "/api/x?code=1", "/api/x"],
    ["an empty text", "", ""],
  ])("scrubURL: %s", (_name, input, want) => {
    expect(scrubURL(input)).toBe(want);
  });
});

describe("scrubDictionary and scrubValue", () => {
  // Written out here rather than read from the scrubber, so a key that goes missing there fails.
  const DROPPED = [
    "headers",
    "cookies",
    "cookie",
    "authorization",
    "body",
    "request_body",
    "response_body",
    "query",
    "query_string",
    "http.query",
    "fragment",
    "http.fragment",
    "calendarid",
    "calendar_id",
    "email",
    "access_token",
    "accesstoken",
    "refresh_token",
    "refreshtoken",
    "id_token",
    "token",
    "client_secret",
    "password",
  ];

  it("drops every listed key whatever its letter case", () => {
    const input: Record<string, unknown> = {};
    for (const key of DROPPED) {
      input[key] = "x";
      input[key.toUpperCase()] = "x";
    }
    input["Authorization"] = "Bearer abc";
    input["eMail"] = "jane@example.com";
    input["keep"] = "yes";
    expect(scrubDictionary(input)).toEqual({ keep: "yes" });
  });

  it("cleans url entries with scrubURL, in any letter case, and leaves a numeric url alone", () => {
    expect(
      scrubDictionary({
        url: "https://graph.microsoft.com/v1.0/me/events?$top=5",
        URL: "https://example.org/p?token=1",
        Url: 42,
        method: "GET",
      }),
    ).toEqual({
      url: "https://graph.microsoft.com/[Filtered]",
      URL: "https://example.org/p",
      Url: 42,
      method: "GET",
    });
  });

  it("scrubs nested objects at every depth and arrays element by element", () => {
    const nested = {
      level1: {
        note: "mail jane@example.com",
        level2: { token: "drop me", list: ["Bearer abc", 7, { email: "x", ok: "ya29.secret" }] },
      },
      count: 3,
      flag: true,
      nothing: null,
    };
    expect(scrubValue(nested)).toEqual({
      level1: {
        note: "mail [Filtered]",
        level2: { list: ["Bearer [Filtered]", 7, { ok: "[Filtered]" }] },
      },
      count: 3,
      flag: true,
      nothing: null,
    });
    // The input is not changed.
    expect(nested.level1.level2.token).toBe("drop me");
  });

  it("leaves numbers, booleans, null, absent values and class instances unchanged", () => {
    const date = new Date(0);
    for (const value of [0, 1.5, false, null, undefined, date]) expect(scrubValue(value)).toBe(value);
  });

  it("keeps a __proto__ key an ordinary entry", () => {
    const input = JSON.parse('{"__proto__": {"polluted": "jane@example.com"}}') as Record<string, unknown>;
    const result = scrubDictionary(input);
    expect(Object.getPrototypeOf(result)).toBe(Object.prototype);
    expect(Object.getOwnPropertyDescriptor(result, "__proto__")?.value).toEqual({ polluted: "[Filtered]" });
  });
});

describe("scrubBreadcrumb", () => {
  it.each(["console", "ui.click", "ui.input", "ui.keypress"])("drops the %s category", (category) => {
    expect(scrubBreadcrumb({ category, message: "hello" })).toBeNull();
  });

  it.each(["ipc://localhost/timer_schedule", "http://ipc.localhost/secret_get", "HTTPS://IPC.LOCALHOST/x"])(
    "drops a network breadcrumb to the command channel %s",
    (url) => {
      expect(scrubBreadcrumb({ category: "fetch", data: { method: "POST", url } })).toBeNull();
    },
  );

  it("keeps a calendar API request with its address cleaned and its secrets dropped", () => {
    const breadcrumb = {
      category: "fetch",
      type: "http",
      level: "info",
      message: "GET https://www.googleapis.com/calendar/v3/calendars/jane%40example.com/events?timeMin=1",
      data: {
        method: "GET",
        url: "https://www.googleapis.com/calendar/v3/calendars/jane%40example.com/events?timeMin=1",
        status_code: 200,
        headers: { authorization: "Bearer ya29.x" },
      },
    };
    expect(scrubBreadcrumb(breadcrumb)).toEqual({
      category: "fetch",
      type: "http",
      level: "info",
      message: "GET https://www.googleapis.com/[Filtered]",
      data: { method: "GET", url: "https://www.googleapis.com/[Filtered]", status_code: 200 },
    });
  });

  it("keeps a breadcrumb without category or data", () => {
    expect(scrubBreadcrumb({ message: "token=abc" })).toEqual({ message: "token=[Filtered]" });
    expect(scrubBreadcrumb({})).toEqual({});
  });
});

describe("scrubStacktrace", () => {
  it("scrubs filename, abs_path and module of every frame and leaves the rest", () => {
    const trace = {
      frames: [
        {
          filename: "C:\\Users\\jane\\app.js",
          abs_path: "app://localhost/assets/panel.js?token=abc",
          module: "/Users/jane/mod",
          function: "jane@example.com",
          lineno: 3,
        },
        { function: "f" },
      ],
    };
    expect(scrubStacktrace(trace)).toEqual({
      frames: [
        {
          filename: "C:\\Users\\[Filtered]\\app.js",
          abs_path: "app://localhost/assets/panel.js",
          module: "/Users/[Filtered]/mod",
          function: "jane@example.com",
          lineno: 3,
        },
        { function: "f" },
      ],
    });
    const noFrames: { frames?: never[]; other: number } = { other: 1 };
    expect(scrubStacktrace(noFrames)).toBe(noFrames);
  });
});

describe("scrubEvent", () => {
  const event = {
    event_id: "abc",
    message: "failed for jane@example.com",
    request: { url: "https://graph.microsoft.com/v1.0/me?x=1", headers: { Cookie: "a" }, data: "body" },
    exception: {
      values: [
        {
          type: "TypeError",
          value: "Bearer abc is bad",
          stacktrace: { frames: [{ filename: "/Users/jane/x.js" }] },
          mechanism: { type: "onerror", data: { url: "https://example.org/a?b=1", token: "x" } },
        },
        { type: "Error" },
      ],
    },
    threads: { values: [{ id: 1, stacktrace: { frames: [{ abs_path: "C:/Users/jane/y.js" }] } }, { id: 2 }] },
    stacktrace: { frames: [{ filename: "/Users/jane/own.js" }] },
    logentry: { message: "jane@example.com", params: ["x"] },
    extra: { nested: { email: "x", note: "code=123" } },
    tags: { page: "panel", who: "jane@example.com", count: 3 },
    contexts: { app: { url: "https://example.org/p?q=1", password: "x" }, flag: true },
    breadcrumbs: [
      { category: "ui.click", message: "button" },
      { category: "fetch", data: { url: "ipc://localhost/x" } },
      { category: "reminder", message: "Showing reminder for jane@example.com" },
    ],
    user: { id: "u1" },
    server_name: "host",
  };

  it("scrubs every field of the list and removes user and server name", () => {
    expect(scrubEvent(event)).toEqual({
      event_id: "abc",
      message: "failed for [Filtered]",
      request: { url: "https://graph.microsoft.com/[Filtered]" },
      exception: {
        values: [
          {
            type: "TypeError",
            value: "Bearer [Filtered] is bad",
            stacktrace: { frames: [{ filename: "/Users/[Filtered]/x.js" }] },
            mechanism: { type: "onerror", data: { url: "https://example.org/a" } },
          },
          { type: "Error" },
        ],
      },
      threads: { values: [{ id: 1, stacktrace: { frames: [{ abs_path: "C:/Users/[Filtered]/y.js" }] } }, { id: 2 }] },
      // The event's own stack trace and log entry pass unchanged, unlike in the core.
      stacktrace: { frames: [{ filename: "/Users/jane/own.js" }] },
      logentry: { message: "jane@example.com", params: ["x"] },
      extra: { nested: { note: "code=[Filtered]" } },
      tags: { page: "panel", who: "[Filtered]", count: 3 },
      contexts: { app: { url: "https://example.org/p" }, flag: true },
      breadcrumbs: [{ category: "reminder", message: "Showing reminder for [Filtered]" }],
    });
  });

  it("removes a request without an address", () => {
    expect(scrubEvent({ request: { method: "GET" }, message: "x" })).toEqual({ message: "x" });
  });

  it("does not change the event it was given", () => {
    const copy = structuredClone(event);
    scrubEvent(event);
    expect(event).toEqual(copy);
  });

  it("never drops an event, even an empty one", () => {
    expect(scrubEvent({})).toEqual({});
  });
});
