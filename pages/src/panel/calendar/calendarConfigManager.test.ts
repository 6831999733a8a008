import { describe, expect, it } from "vitest";
import { FakeLogger, FakeStorage } from "../testing/fakes";
import { calendarDefaults, decodeCalendarConfigs, defaultCalendarConfig, LEAD_TIME_CHOICES, LEAD_TIME_RANGE } from "./calendarConfig";
import { CALENDAR_CONFIGS_KEY, CalendarConfigManager } from "./calendarConfigManager";
import type { CalendarConfig } from "./types";

function config(calendarId: string, extra: Partial<CalendarConfig> = {}): CalendarConfig {
  return { ...defaultCalendarConfig(calendarId), ...extra };
}

function setup(stored?: unknown) {
  const storage = new FakeStorage(stored === undefined ? {} : { [CALENDAR_CONFIGS_KEY]: stored });
  const log = new FakeLogger();
  const store = new CalendarConfigManager({ storage, log });
  let notices = 0;
  store.subscribe(() => notices++);
  return { storage, log, store, notices: () => notices, stored: () => storage.loadJSON(CALENDAR_CONFIGS_KEY) };
}

describe("calendar defaults", () => {
  it("names the eight sounds in order, the repeat options and a fresh lead-time list per calendar", () => {
    expect(calendarDefaults.availableSounds).toEqual(["Funk", "Glass", "Ping", "Pop", "Purr", "Submarine", "Tink", "Hero"]);
    expect(calendarDefaults.repeatDurationOptions).toEqual([60, 300, 900, 3600]);
    const a = defaultCalendarConfig("a");
    a.reminderTimes.push(10);
    expect(defaultCalendarConfig("b")).toEqual({
      calendarId: "b",
      reminderTimes: [0],
      soundName: "Funk",
      repeatSound: true,
      repeatDuration: null,
      isEnabled: true,
    });
  });
});

describe("decodeCalendarConfigs", () => {
  const cases: { name: string; stored: unknown; want: CalendarConfig[] }[] = [
    { name: "not a list", stored: { calendarId: "x" }, want: [] },
    { name: "missing", stored: null, want: [] },
    {
      name: "a stored record as written",
      stored: [config("a", { reminderTimes: [10, 0], soundName: null, repeatSound: false, repeatDuration: 300, isEnabled: false })],
      want: [config("a", { reminderTimes: [10, 0], soundName: null, repeatSound: false, repeatDuration: 300, isEnabled: false })],
    },
    { name: "entries that name no calendar are dropped", stored: [null, 7, { calendarId: 3 }, config("b")], want: [config("b")] },
    {
      name: "fields of the wrong type take their defaults",
      stored: [{ calendarId: "c", reminderTimes: "5", soundName: 4, repeatSound: "yes", repeatDuration: "60", isEnabled: "true" }],
      want: [config("c")],
    },
    {
      name: "lead times that are not numbers are left out",
      stored: [{ calendarId: "d", reminderTimes: [5, "x", null, 0] }],
      want: [config("d", { reminderTimes: [5, 0] })],
    },
  ];
  it.each(cases)("$name", ({ stored, want }) => {
    expect(decodeCalendarConfigs(stored)).toEqual(want);
  });
});

describe("stored lead times outside what the settings offer", () => {
  it("the range runs from the smallest to the largest lead time the settings offer", () => {
    expect(LEAD_TIME_CHOICES).toEqual([0, 5, 10, 15]);
    expect(LEAD_TIME_RANGE).toEqual({ min: 0, max: 15 });
  });

  it.each<[string, unknown[], number[], string | null]>([
    ["every choice of the settings is kept", [0, 5, 10, 15], [0, 5, 10, 15], null],
    ["an empty list stays empty", [], [], null],
    [
      "one far before the start beside a good one",
      [-1e15, 5],
      [5],
      "[CalendarConfigManager] Ignored lead times outside 0-15 min for c: -1000000000000000",
    ],
    ["just outside either end", [-1, 10, 16], [10], "[CalendarConfigManager] Ignored lead times outside 0-15 min for c: -1, 16"],
    [
      "only one, far outside: reminds at the start",
      [-1e15],
      [0],
      "[CalendarConfigManager] No lead time within 0-15 min for c (-1000000000000000), reminding at the start",
    ],
    [
      "only texts and nulls: reminds at the start",
      ["5", null],
      [0],
      '[CalendarConfigManager] No lead time within 0-15 min for c ("5", null), reminding at the start',
    ],
  ])("%s", (_name, reminderTimes, want, warning) => {
    const { store, log } = setup([{ ...config("c"), reminderTimes }]);
    expect(store.configFor("c")?.reminderTimes).toEqual(want);
    expect(log.texts("warn")).toEqual(warning === null ? [] : [warning]);
  });
});

describe("CalendarConfigManager", () => {
  it("adds a calendar once, with the defaults, and says so", () => {
    const { store, log, notices, stored } = setup();
    store.addCalendar("google:a@x.org:primary");
    store.addCalendar("google:a@x.org:primary");
    expect(store.configs).toEqual([config("google:a@x.org:primary")]);
    expect(stored()).toEqual([config("google:a@x.org:primary")]);
    expect(notices()).toBe(1);
    expect(log.texts()).toEqual(["[CalendarConfigManager] Added calendar: google:a@x.org:primary (enabled: true)"]);
  });

  it("replaces a configuration in place with a new list", () => {
    const { store, stored } = setup([config("a"), config("b"), config("c")]);
    const before = store.configs;
    store.updateConfig(config("b", { reminderTimes: [15] }));
    expect(store.configs.map((c) => [c.calendarId, c.reminderTimes])).toEqual([
      ["a", [0]],
      ["b", [15]],
      ["c", [0]],
    ]);
    expect(before[1]!.reminderTimes).toEqual([0]);
    expect(stored()).toEqual(store.configs);
  });

  it("changes nothing and writes nothing for an unknown calendar, but removing one always writes", () => {
    const { store, storage, notices } = setup([config("a")]);
    store.updateConfig(config("zzz"));
    store.toggleEnabled("zzz");
    expect(storage.writes).toEqual([]);
    expect(notices()).toBe(0);
    store.removeCalendar("zzz");
    expect(storage.writes).toEqual([CALENDAR_CONFIGS_KEY]);
    expect(notices()).toBe(1);
    expect(store.configs).toEqual([config("a")]);
  });

  it("toggles and lists the active calendars in list order", () => {
    const { store } = setup([config("a"), config("b", { isEnabled: false }), config("c")]);
    store.toggleEnabled("a");
    store.toggleEnabled("b");
    expect(store.activeConfigs.map((c) => c.calendarId)).toEqual(["b", "c"]);
    expect([...store.activeCalendarIds]).toEqual(["b", "c"]);
    expect(store.configFor("a")?.isEnabled).toBe(false);
    store.removeCalendar("b");
    expect(store.configFor("b")).toBeUndefined();
  });
});
