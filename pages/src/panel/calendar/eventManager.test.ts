import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeGoogleStore, FakeLogger, FakeMicrosoftStore, FakeStorage, providerEvent } from "../testing/fakes";
import { defaultCalendarConfig } from "./calendarConfig";
import { CALENDAR_CONFIGS_KEY, CalendarConfigManager } from "./calendarConfigManager";
import { googleCalendarColor, graphCalendarColor } from "./calendarList";
import { pageTimers } from "../storeDeps";
import { EventManager, MOCK_EVENTS_ANCHOR_KEY, SAMPLE_EVENTS_AUTO_OFF_KEY, toCalendarEvent } from "./eventManager";
import { SampleEventsPolicy } from "./sampleEvents";

const NOW = new Date("2026-03-10T10:00:00.000Z");
const at = (iso: string) => new Date(`2026-03-10T${iso}:00.000Z`);

function setup(stored: Record<string, unknown> = {}, prepare?: (g: FakeGoogleStore, m: FakeMicrosoftStore) => void) {
  const storage = new FakeStorage(stored);
  const log = new FakeLogger();
  const configs = new CalendarConfigManager({ storage, log });
  const google = new FakeGoogleStore();
  const microsoft = new FakeMicrosoftStore();
  prepare?.(google, microsoft);
  const manager = new EventManager({ configs, google, microsoft, storage, log, clock: { now: () => Date.now() }, timers: pageTimers });
  let notices = 0;
  manager.subscribe(() => notices++);
  return { storage, log, configs, google, microsoft, manager, notices: () => notices };
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("calendar colours", () => {
  it.each([
    ["#AbCdEf", "#AbCdEf"],
    ["abcdef", "#abcdef"],
    ["#abc", "#8e8e93"],
    ["red", "#8e8e93"],
    ["#abcdefg", "#8e8e93"],
    [null, "#8e8e93"],
  ])("Google %s gives %s", (backgroundColor, want) => {
    expect(googleCalendarColor({ id: "c", summary: null, summaryOverride: null, backgroundColor, primary: null })).toBe(want);
  });

  it.each([
    ["#12ABef", "lightRed", "#12ABef"],
    ["12ABef", "lightRed", "#E05A5A"],
    [null, "lightBlue", "#4A90E2"],
    [null, "auto", undefined],
    [null, "constructor", undefined],
  ])("Graph %s / %s gives %s", (hexColor, color, want) => {
    expect(graphCalendarColor({ id: "c", name: null, hexColor, color, isDefaultCalendar: null })).toBe(want);
  });
});

describe("EventManager calendars", () => {
  // Sample events that the user switched on again after connecting an account.
  const samplesKept = { [MOCK_EVENTS_ANCHOR_KEY]: NOW.toISOString(), [SAMPLE_EVENTS_AUTO_OFF_KEY]: NOW.toISOString() };

  it("lists the sample calendars, then Google's and Microsoft's in account order", () => {
    const { manager } = setup(samplesKept, (g, m) => {
      g.addCalendar("b@x.org", { id: "b@x.org", summary: "Main", summaryOverride: "Mine", backgroundColor: "0b80f0" });
      g.addCalendar("b@x.org", { id: "team", summary: "Team" });
      g.addCalendar("a@x.org", { id: "holidays#x" });
      m.addCalendar("u1", "u1@corp.example", { id: "cal1", name: "  Work  ", color: "lightTeal" });
      m.addCalendar("u2", "gone@corp.example", { id: "cal2", name: " " });
      m.labels.delete("u2");
    });
    expect(manager.getCalendars()).toEqual([
      { id: "mock-work", title: "Work", color: "#0a84ff", accountName: "Sample events" },
      { id: "mock-personal", title: "Personal", color: "#30d158", accountName: "Sample events" },
      { id: "google:b@x.org:b@x.org", title: "Mine", color: "#0b80f0", accountName: "b@x.org" },
      { id: "google:b@x.org:team", title: "Team", color: "#8e8e93", accountName: "b@x.org" },
      { id: "google:a@x.org:holidays#x", title: "holidays#x", color: "#8e8e93", accountName: "a@x.org" },
      { id: "microsoft:u1:cal1", title: "Work", color: "#3FB8AF", accountName: "u1@corp.example" },
    ]);
    expect(manager.calendarInfo("microsoft:u2:cal2")).toBeUndefined();
    expect(manager.calendarInfo("google:b@x.org:team")?.title).toBe("Team");
  });

  it("groups by account, sorting calendars and groups with the locale's comparison", () => {
    const { manager } = setup(samplesKept, (g, m) => {
      g.addCalendar("zed@x.org", { id: "1", summary: "banana" });
      g.addCalendar("zed@x.org", { id: "2", summary: "Apple" });
      g.addCalendar("zed@x.org", { id: "3", summary: "cherry" });
      m.addCalendar("id-b", "Same Name", { id: "c", name: "B" });
      m.addCalendar("id-a", "Same Name", { id: "c", name: "A" });
      m.addCalendar("id-c", "éclair@x.org", { id: "c", name: "C" });
    });
    const groups = manager.getCalendarsGroupedByAccount().map(([name, calendars]) => [name, calendars.map((c) => c.title)]);
    expect(groups).toEqual([
      ["éclair@x.org", ["C"]],
      ["Same Name", ["A"]],
      ["Same Name", ["B"]],
      ["Sample events", ["Personal", "Work"]],
      ["zed@x.org", ["Apple", "banana", "cherry"]],
    ]);
  });
});

describe("toCalendarEvent", () => {
  const calendar = { id: "google:a@x.org:c", title: "Team", color: "#123456", accountName: "a@x.org" };
  const base = providerEvent("google:a@x.org:c:e1", at("11:00"), at("12:00"));
  it.each([
    [
      "the provider's link first",
      { meetingLink: "https://meet.google.com/own-link", location: "https://x.zoom.us/j/1" },
      "https://meet.google.com/own-link",
    ],
    [
      "else a link in the location",
      { location: "https://x.zoom.us/j/1", notes: "https://meet.google.com/abc-defg-hij" },
      "https://x.zoom.us/j/1",
    ],
    [
      "else one in the notes",
      { location: "", notes: "Join: https://meet.google.com/abc-defg-hij" },
      "https://meet.google.com/abc-defg-hij",
    ],
    ["else none", { location: "Room 4", notes: null }, null],
  ])("takes %s", (_, extra, want) => {
    const event = toCalendarEvent({ ...base, ...extra }, calendar);
    expect(event.meetingLink).toBe(want);
    expect([event.calendar, event.calendarId, event.calendarColor]).toEqual(["Team", calendar.id, "#123456"]);
    expect(Object.keys(event)).toEqual([
      "id",
      "title",
      "startDate",
      "endDate",
      "location",
      "notes",
      "meetingLink",
      "calendar",
      "calendarId",
      "calendarColor",
      "isAllDay",
    ]);
  });
});

describe("EventManager events", () => {
  function withTwoSources() {
    const ctx = setup({}, (g, m) => {
      const gKey = g.addCalendar("a@x.org", { id: "team", summary: "Team" });
      const mKey = m.addCalendar("u1", "u1@corp.example", { id: "cal", name: "Outlook" });
      g.eventsByCalendar.set(gKey, [
        providerEvent("same-id", at("14:00"), at("15:00"), { title: "from Google" }),
        providerEvent("g-later", at("16:00"), at("17:00")),
      ]);
      m.eventsByCalendar.set(mKey, [
        providerEvent("same-id", at("11:00"), at("12:00"), { title: "from Microsoft" }),
        providerEvent("m-early", at("10:30"), at("11:00")),
      ]);
    });
    ctx.configs.addCalendar("microsoft:u1:cal");
    ctx.configs.addCalendar("google:a@x.org:team");
    return ctx;
  }

  it("rebuilds from the active calendars, asks both stores to refresh, logs and notifies", () => {
    const { manager, google, microsoft, log, notices } = withTwoSources();
    google.refreshCalls.length = 0;
    log.lines.length = 0;
    const before = notices();
    manager.fetchEvents();
    // The calendar set's order decides: Microsoft's calendar was added first, so its "same-id" stays.
    expect(manager.events.map((e) => `${e.id}/${e.title}`)).toEqual(["m-early/m-early", "same-id/from Microsoft", "g-later/g-later"]);
    expect(manager.isShowingTomorrow).toBe(false);
    expect(log.texts()).toEqual(["📅 fetchEvents: 3 total, 3 upcoming/ongoing today"]);
    expect(notices()).toBe(before + 1);
    const ids = ["microsoft:u1:cal", "google:a@x.org:team"];
    for (const store of [google, microsoft]) {
      const call = store.refreshCalls.at(-1)!;
      expect(call.ids).toEqual(ids);
      expect(call.to.getTime() - call.from.getTime()).toBeGreaterThanOrEqual(46 * 3_600_000);
      expect([call.from.getHours(), call.from.getMinutes(), call.to.getHours()]).toEqual([0, 0, 0]);
    }
  });

  it("drops a calendar's events as soon as it is switched off", () => {
    const { manager, configs } = withTwoSources();
    configs.toggleEnabled("microsoft:u1:cal");
    expect(manager.events.map((e) => e.title)).toEqual(["from Google", "g-later"]);
  });

  it("rebuilds every 60 seconds after start, with one timer however often it starts", () => {
    const { manager, log } = withTwoSources();
    log.lines.length = 0;
    manager.start();
    manager.start();
    expect(log.texts()).toHaveLength(1);
    vi.advanceTimersByTime(60_000);
    expect(log.texts()).toHaveLength(2);
    vi.advanceTimersByTime(120_000);
    expect(log.texts()).toHaveLength(4);
  });

  it("lists sample events first and drops those of a sample calendar that is switched off", () => {
    const { manager, configs } = withTwoSources();
    manager.setUseMockEvents(true);
    configs.addCalendar("mock-personal");
    const ids = manager.allEvents(configs.activeCalendarIds).map((e) => e.id);
    expect(ids.slice(0, 5).map((id) => id.replace(/-\d+$/, ""))).toEqual([
      "mock-standup",
      "mock-design",
      "mock-1on1",
      "mock-dentist",
      "mock-yoga",
    ]);
    configs.toggleEnabled("mock-personal");
    expect(manager.events.some((e) => e.calendarId === "mock-personal")).toBe(false);
    expect(manager.events.filter((e) => e.calendarId === "mock-work")).toHaveLength(3);
  });
});

describe("sample events", () => {
  it("switch on with a stored anchor and only Work enabled; off removes both calendars", () => {
    const { manager, configs, storage } = setup({
      [CALENDAR_CONFIGS_KEY]: [
        { ...defaultCalendarConfig("mock-work"), isEnabled: false },
        { ...defaultCalendarConfig("mock-personal"), isEnabled: false },
      ],
    });
    manager.setUseMockEvents(true);
    expect(manager.useMockEvents).toBe(true);
    expect(manager.hasAnySource).toBe(true);
    expect(storage.loadJSON(MOCK_EVENTS_ANCHOR_KEY)).toBe(NOW.toISOString());
    expect(configs.configs.map((c) => [c.calendarId, c.isEnabled])).toEqual([
      ["mock-work", true],
      ["mock-personal", false],
    ]);
    expect(manager.events.map((e) => e.title)).toEqual(["Daily Standup", "Design Review — Q1 Launch", "1:1 with Teammate"]);

    manager.setUseMockEvents(false);
    expect(manager.useMockEvents).toBe(false);
    expect(storage.texts.has(MOCK_EVENTS_ANCHOR_KEY)).toBe(false);
    expect(configs.configs).toEqual([]);
    expect(manager.events).toEqual([]);
    expect(manager.hasAnySource).toBe(false);
  });

  it("reads the anchor back at creation; an unreadable one means off", () => {
    expect(setup({ [MOCK_EVENTS_ANCHOR_KEY]: "2026-03-10T09:00:00.000Z" }).manager.mockAnchor?.toISOString()).toBe(
      "2026-03-10T09:00:00.000Z",
    );
    expect(setup({ [MOCK_EVENTS_ANCHOR_KEY]: "yesterday" }).manager.useMockEvents).toBe(false);
    expect(setup({ [MOCK_EVENTS_ANCHOR_KEY]: 12 }).manager.useMockEvents).toBe(false);
  });

  it("go off once when a real account arrives, and may be switched on again for good", () => {
    const { manager, google, configs, storage, log } = setup();
    manager.setUseMockEvents(true);
    vi.advanceTimersByTime(5_000);
    google.addCalendar("a@x.org", { id: "a@x.org" });
    google.changed();
    expect(manager.useMockEvents).toBe(false);
    expect(configs.configFor("mock-work")).toBeUndefined();
    expect(storage.loadJSON(SAMPLE_EVENTS_AUTO_OFF_KEY)).toBe(new Date(NOW.getTime() + 5_000).toISOString());
    expect(log.texts()).toContain("✨ Sample events turned off: a real calendar is connected");

    manager.setUseMockEvents(true);
    google.changed();
    expect(manager.useMockEvents).toBe(true);
  });

  it("record the switch-off even when they were off, and decide it at creation too", () => {
    const off = setup({}, (g) => g.addCalendar("a@x.org", { id: "a@x.org" }));
    expect(off.storage.texts.has(SAMPLE_EVENTS_AUTO_OFF_KEY)).toBe(true);
    expect(off.log.texts()).not.toContain("✨ Sample events turned off: a real calendar is connected");

    const on = setup({ [MOCK_EVENTS_ANCHOR_KEY]: NOW.toISOString() }, (_, m) => m.addCalendar("u", "u@x.org", { id: "c" }));
    expect(on.manager.useMockEvents).toBe(false);

    const done = setup({ [MOCK_EVENTS_ANCHOR_KEY]: NOW.toISOString(), [SAMPLE_EVENTS_AUTO_OFF_KEY]: "2026-01-01T00:00:00.000Z" }, (g) =>
      g.addCalendar("a@x.org", { id: "a@x.org" }),
    );
    expect(done.manager.useMockEvents).toBe(true);
    expect(done.storage.writes).toEqual([]);
  });

  it("policy: reconcile and where the switch is offered", () => {
    expect(SampleEventsPolicy.reconcile(false, true, false)).toEqual({ turnOff: false, markAutoOffDone: false });
    expect(SampleEventsPolicy.reconcile(true, true, true)).toEqual({ turnOff: false, markAutoOffDone: false });
    expect(SampleEventsPolicy.reconcile(true, true, false)).toEqual({ turnOff: true, markAutoOffDone: true });
    expect(SampleEventsPolicy.reconcile(true, false, false)).toEqual({ turnOff: false, markAutoOffDone: true });
    expect([SampleEventsPolicy.showsSourceRow(false), SampleEventsPolicy.showsDemoToggle(false)]).toEqual([true, false]);
    expect([SampleEventsPolicy.showsSourceRow(true), SampleEventsPolicy.showsDemoToggle(true)]).toEqual([false, true]);
  });
});
