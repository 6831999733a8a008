import { describe, expect, it, vi } from "vitest";
import type { WakeTimerStatus } from "../../../shared/bridge";
import {
  QUERY_SET,
  RECIPIENT_SET,
  describeWakeStatus,
  durationLabel,
  leadTimesText,
  mailtoURL,
  percentEncode,
  sendFeedback,
  toggleLeadTime,
  wakeFixSteps,
  wakeStatusText,
  windowsVersionLabel,
  type UserAgentSource,
} from "./settingsText";

describe("lead-time chips", () => {
  it.each([
    { times: [0], click: 0, next: null, why: "the last lead time stays" },
    { times: [15], click: 15, next: null, why: "the last lead time stays, whatever its value" },
    { times: [0, 15], click: 5, next: [0, 5, 15], why: "an added value is sorted in" },
    { times: [15, 0], click: 10, next: [0, 10, 15], why: "an unsorted stored list comes out sorted" },
    { times: [0, 10], click: 0, next: [10], why: "an on chip is removed while another stays" },
    { times: [5], click: 15, next: [5, 15], why: "numeric order, not text order" },
  ])("$why: $times + click $click", ({ times, click, next }) => {
    expect(toggleLeadTime(times, click)).toEqual(next);
  });

  it("writes the lead times in stored order", () => {
    expect(leadTimesText([0, 5, 15])).toBe("At start, 5 min, 15 min");
    expect(leadTimesText([10, 0])).toBe("10 min, At start");
  });

  it.each([
    [60, "1 min"],
    [300, "5 min"],
    [900, "15 min"],
    [3600, "1 h"],
    [7200, "2 h"],
  ])("durationLabel(%i) is %s", (seconds, label) => {
    expect(durationLabel(seconds)).toBe(label);
  });
});

const status = (fields: Partial<WakeTimerStatus>): WakeTimerStatus => ({
  supported: true,
  ac: null,
  dc: null,
  hasBattery: false,
  modernStandby: false,
  ...fields,
});

const ALL_ALLOWED = "Your power plan lets Chimewell try to wake your PC from sleep shortly before a reminder";
const NONE_ALLOWED = "Your power plan doesn't let Chimewell wake your PC";
const IMPORTANT_FIX = `It's set to "Important wake timers only", which doesn't include Chimewell. To allow it:`;
const STANDBY_NOTE =
  "This PC uses Modern Standby, where Windows may ignore wake timers. Missed reminders still show once the PC is awake, if the meeting is still on.";

describe("describeWakeStatus", () => {
  it.each([
    [undefined, "Not available in this build"],
    [null, "Not available in this build"],
    [status({ supported: false, ac: "enabled" }), "Couldn't read this PC's power plan"],
  ])("an unreadable plan (%o) is unavailable", (input, summary) => {
    expect(describeWakeStatus(input)).toEqual({ kind: "unavailable", summary });
  });

  it.each([
    {
      name: "plugged in allowed, no battery, Modern Standby",
      input: status({ ac: "enabled", modernStandby: true }),
      rows: [{ label: "Plugged in", allowed: true, text: "Allowed" }],
      summary: ALL_ALLOWED,
      fix: null,
      note: STANDBY_NOTE,
    },
    {
      name: "important wake timers only when plugged in, allowed on battery",
      input: status({ ac: "importantOnly", dc: "enabled", hasBattery: true }),
      rows: [
        { label: "Plugged in", allowed: false, text: "Not allowed (important wake timers only)" },
        { label: "On battery", allowed: true, text: "Allowed" },
      ],
      summary: "Your power plan allows waking only when on battery",
      fix: IMPORTANT_FIX,
      note: null,
    },
    {
      name: "supported but nothing readable and no battery",
      input: status({}),
      rows: [],
      summary: NONE_ALLOWED,
      fix: "To allow it:",
      note: null,
    },
    {
      name: "a battery value without a battery is not shown and does not pick the fix text",
      input: status({ ac: "disabled", dc: "importantOnly", hasBattery: false }),
      rows: [{ label: "Plugged in", allowed: false, text: "Not allowed" }],
      summary: NONE_ALLOWED,
      fix: "To allow it:",
      note: null,
    },
    {
      name: "important wake timers only on battery",
      input: status({ ac: "unknown", dc: "importantOnly", hasBattery: true }),
      rows: [
        { label: "Plugged in", allowed: false, text: "Unknown" },
        { label: "On battery", allowed: false, text: "Not allowed (important wake timers only)" },
      ],
      summary: NONE_ALLOWED,
      fix: IMPORTANT_FIX,
      note: null,
    },
    {
      name: "both allowed",
      input: status({ ac: "enabled", dc: "enabled", hasBattery: true }),
      rows: [
        { label: "Plugged in", allowed: true, text: "Allowed" },
        { label: "On battery", allowed: true, text: "Allowed" },
      ],
      summary: ALL_ALLOWED,
      fix: null,
      note: null,
    },
  ])("$name", ({ input, rows, summary, fix, note }) => {
    expect(describeWakeStatus(input)).toEqual({ kind: "known", summary, rows, allAllowed: fix === null, fix, note });
  });

  it.each([
    ["enabled", "Allowed"],
    ["disabled", "Not allowed"],
    ["importantOnly", "Not allowed (important wake timers only)"],
    ["unknown", "Unknown"],
  ] as const)("wakeStatusText(%s) is %s", (value, text) => {
    expect(wakeStatusText(value)).toBe(text);
  });
});

describe("wakeFixSteps", () => {
  const CAVEAT = `"Important Wake Timers Only" isn't enough. It has to be "Enable".`;

  it.each([
    { input: status({ ac: "enabled" }), third: `Set "Setting" to "Enable"`, collapsed: true },
    {
      input: status({ ac: "importantOnly", dc: "enabled", hasBattery: true }),
      third: `Set "On battery" and "Plugged in" to "Enable"`,
      collapsed: false,
    },
    { input: status({ ac: "disabled", dc: "disabled", hasBattery: false }), third: `Set "Setting" to "Enable"`, collapsed: false },
    { input: status({ ac: "disabled", dc: null, hasBattery: true }), third: `Set "Setting" to "Enable"`, collapsed: false },
    { input: null, third: `Set "Setting" to "Enable"`, collapsed: false },
  ])("step 3 reads $third, collapsed $collapsed", ({ input, third, collapsed }) => {
    expect(wakeFixSteps(input)).toEqual({
      steps: [`Click "Open Power Options"`, `Expand "Sleep" › "Allow wake timers"`, third, "Click OK"],
      caveat: CAVEAT,
      collapsed,
    });
  });
});

describe("percentEncode", () => {
  it.each([
    { text: "aZ09-._~", set: QUERY_SET, out: "aZ09-._~" },
    { text: "é", set: QUERY_SET, out: "%C3%A9" },
    { text: "€", set: QUERY_SET, out: "%E2%82%AC" },
    { text: "😀", set: QUERY_SET, out: "%F0%9F%98%80" },
    { text: "a\ud800b", set: QUERY_SET, out: "a%EF%BF%BDb" },
    { text: "\udc00", set: RECIPIENT_SET, out: "%EF%BF%BD" },
    { text: "\ude00\ud83d", set: QUERY_SET, out: "%EF%BF%BD%EF%BF%BD", why: "surrogates in the wrong order are two lone ones" },
    { text: " \n#&=", set: QUERY_SET, out: "%20%0A%23%26%3D" },
    { text: "!$'()*+,;:/?@", set: QUERY_SET, out: "!$'()*+,;:/?@" },
    { text: "a+b&c=d@x.example", set: RECIPIENT_SET, out: "a+b&c=d@x.example" },
    { text: "a b?c#d", set: RECIPIENT_SET, out: "a%20b%3Fc%23d" },
    { text: "%", set: QUERY_SET, out: "%25" },
  ])("$text → $out", ({ text, set, out }) => {
    expect(percentEncode(text, set)).toBe(out);
  });
});

describe("describeWakeStatus where wake alarms need a capability", () => {
  const linux = (wakeAlarm: WakeTimerStatus["wakeAlarm"]): WakeTimerStatus => ({
    supported: false,
    ac: null,
    dc: null,
    hasBattery: false,
    // suspend-to-idle reads as modern standby, but there is no Windows to ignore anything here.
    modernStandby: true,
    wakeAlarm,
  });
  const MISSED = "Missed reminders still show once the PC is awake, if the meeting is still on.";

  it.each([
    [
      "armable",
      linux({ armable: true, reason: null, error: null, program: "/usr/bin/chimewell" }),
      {
        kind: "alarm",
        summary: "Chimewell can wake this PC from sleep shortly before a reminder",
        allowed: true,
        fix: null,
        command: null,
        note: null,
      },
    ],
    [
      "without the capability",
      linux({ armable: false, reason: "permission", error: "Operation not permitted", program: "/opt/chimewell/chimewell" }),
      {
        kind: "alarm",
        summary: "Chimewell can't wake this PC: waking from sleep needs the CAP_WAKE_ALARM capability, which Chimewell doesn't have",
        allowed: false,
        fix: "To allow it, grant the capability once in a terminal, then restart Chimewell:",
        command: "sudo setcap cap_wake_alarm+ep /opt/chimewell/chimewell",
        note: MISSED,
      },
    ],
    [
      "without a clock that wakes the machine",
      linux({ armable: false, reason: "unsupported", error: "Invalid argument", program: "/usr/bin/chimewell" }),
      {
        kind: "alarm",
        summary: "This PC has no wake alarm Chimewell can use (Invalid argument)",
        allowed: false,
        fix: null,
        command: null,
        note: MISSED,
      },
    ],
  ])("%s", (_name, status, expected) => {
    expect(describeWakeStatus(status)).toEqual(expected);
  });
});

describe("mailtoURL", () => {
  const base = { recipient: "feedback@chimewell.example", appVersion: "0.1.1", buildNumber: "0.1.1", osVersion: "Windows 11 (15.0.0)" };

  it("writes the whole link with the subject and body encoded for a query", () => {
    expect(mailtoURL(base)).toBe(
      "mailto:feedback@chimewell.example" +
        "?subject=Chimewell%20Feedback%20(v0.1.1%20%230.1.1)" +
        "&body=%0A%0A---%0AApp:%20Chimewell%200.1.1%20(0.1.1)%0AWindows:%20Windows%2011%20(15.0.0)",
    );
  });

  it("uses the given OS label", () => {
    expect(mailtoURL({ ...base, osLabel: "Linux", osVersion: "Debian 12" })).toMatch(/&body=.*%0ALinux:%20Debian%2012$/);
  });

  it("encodes what would end or split the recipient", () => {
    expect(mailtoURL({ ...base, recipient: "a b?subject=x#@y.example" })).toMatch(/^mailto:a%20b%3Fsubject=x%23@y\.example\?subject=/);
  });

  it.each(["", "//evil.example/x", "//"])("a recipient %j gives no link", (recipient) => {
    expect(mailtoURL({ ...base, recipient })).toBeNull();
  });
});

describe("windowsVersionLabel", () => {
  const WINDOWS_UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15";
  const hints = (platformVersion: unknown, userAgent = WINDOWS_UA): UserAgentSource => ({
    userAgent,
    userAgentData: { getHighEntropyValues: async () => ({ platformVersion }) },
  });

  it.each([
    { name: "15.0.0", source: hints("15.0.0"), label: "Windows 11 (15.0.0)" },
    { name: "13", source: hints("13"), label: "Windows 11 (13)" },
    { name: "10.0.0", source: hints("10.0.0"), label: "Windows 10 (10.0.0)" },
    { name: "1.2", source: hints("1.2"), label: "Windows 10 (1.2)" },
    { name: "0.3.0 falls back to the user agent", source: hints("0.3.0"), label: "Windows NT 10.0" },
    { name: "not a number", source: hints("beta"), label: "Windows NT 10.0" },
    { name: "not a string", source: hints(15), label: "Windows NT 10.0" },
    { name: "no hints at all", source: { userAgent: WINDOWS_UA }, label: "Windows NT 10.0" },
    { name: "no hints and no Windows", source: { userAgent: "Mozilla/5.0 (X11; Linux x86_64)" }, label: "Unknown" },
    {
      name: "a failing hint request",
      source: {
        userAgent: WINDOWS_UA,
        userAgentData: { getHighEntropyValues: () => Promise.reject(new Error("denied")) },
      },
      label: "Windows NT 10.0",
    },
  ])("$name → $label", async ({ source, label }) => {
    expect(await windowsVersionLabel(source)).toBe(label);
  });
});

describe("sendFeedback", () => {
  const userAgent: UserAgentSource = { userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64)" };

  it("opens the feedback mail with the app version and the OS", async () => {
    const openExternal = vi.fn(async () => undefined);
    await sendFeedback({ recipient: "hello@chimewell.example", userAgent, openExternal });
    expect(openExternal).toHaveBeenCalledExactlyOnceWith(
      "mailto:hello@chimewell.example?subject=Chimewell%20Feedback%20(v0.1.1%20%230.1.1)" +
        "&body=%0A%0A---%0AApp:%20Chimewell%200.1.1%20(0.1.1)%0AWindows:%20Windows%20NT%2010.0",
    );
  });

  it.each([
    [
      "Linux names the distribution and the kernel",
      () => Promise.resolve({ platform: "linux", osName: "Debian GNU/Linux 12 (bookworm)", osVersion: "6.1.0-18-amd64" }),
      "%0ALinux:%20Debian%20GNU/Linux%2012%20(bookworm)%20(kernel%206.1.0-18-amd64)",
    ],
    [
      "Windows keeps the web view's reading",
      () => Promise.resolve({ platform: "windows", osName: "Windows", osVersion: "10.0.22631" }),
      "%0AWindows:%20Windows%20NT%2010.0",
    ],
    [
      "a core that cannot say keeps the web view's reading",
      () => Promise.reject(new Error("not found")),
      "%0AWindows:%20Windows%20NT%2010.0",
    ],
  ])("%s", async (_name, systemInfo, line) => {
    const openExternal = vi.fn(async (_url: string) => undefined);
    await sendFeedback({ recipient: "hello@chimewell.example", userAgent, openExternal, systemInfo });
    expect(openExternal.mock.calls[0]![0]).toMatch(new RegExp(`${line.replace(/[()]/g, "\\$&")}$`));
    expect(openExternal.mock.calls[0]![0]).not.toMatch(/Windows/.test(line) ? /Linux/ : /Windows/);
  });

  it.each([null, "", "//host/path"])("opens nothing for the address %j", async (recipient) => {
    const openExternal = vi.fn(async () => undefined);
    await sendFeedback({ recipient, userAgent, openExternal });
    expect(openExternal).not.toHaveBeenCalled();
  });
});
