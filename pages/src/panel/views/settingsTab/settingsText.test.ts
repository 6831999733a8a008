import { describe, expect, it } from "vitest";
import type { WakeTimerStatus } from "../../../shared/bridge";
import { describeWakeStatus, durationLabel, leadTimesText, toggleLeadTime, wakeFixSteps, wakeStatusText } from "./settingsText";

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
