import { afterEach, describe, expect, it, vi } from "vitest";
import type { OverlayAction } from "../../shared/bridge";
import { formatTime, formatTimeRange, recreateFormatters } from "../../shared/format";
import { ObservableStore } from "../../shared/store";
import type { CaptureOptions, TelemetryLevel } from "../../shared/telemetry";
import { defaultCalendarConfig } from "../calendar/calendarConfig";
import { pageTimers } from "../storeDeps";
import type { CalendarConfig, CalendarEvent } from "../calendar/types";
import { calendarEvent } from "../testing/events";
import { FakeBridge } from "../testing/fakeBridge";
import { FakeLogger } from "../testing/fakes";
import { REMINDER_DECISIONS_KEY, ReminderDecisions } from "./reminderDecisions";
import { ReminderManager } from "./reminderManager";

const MIN = 60_000;
const T0 = Date.UTC(2026, 2, 10, 9, 0, 0);
const UUID = "3b241101-e2bb-4255-8caf-4136c566a962";

class FakeEvents extends ObservableStore {
  upcomingEvents: CalendarEvent[] = [];
  fetches = 0;
  fetchEvents(): void {
    this.fetches++;
    this.changed();
  }
  set(events: CalendarEvent[]): void {
    this.upcomingEvents = events;
    this.changed();
  }
}

interface Restart {
  /** The storage of answers that outlives the page. */
  decisions?: ReminderDecisions;
  /** When the page starts; T0 unless given. */
  now?: number;
}

function setup(
  events: CalendarEvent[] = [],
  configList: CalendarConfig[] = [{ ...defaultCalendarConfig("cal"), reminderTimes: [5] }],
  restart: Restart = {},
) {
  vi.useFakeTimers({ now: restart.now ?? T0 });
  const bridge = new FakeBridge();
  const store = new FakeEvents();
  store.upcomingEvents = events;
  const configs = new Map(configList.map((c) => [c.calendarId, c]));
  const settings = { showOverFullScreen: false };
  const breadcrumbs: string[] = [];
  const messages: [string, CaptureOptions][] = [];
  const analytics: unknown[][] = [];
  const log = new FakeLogger();
  const zone = { signature: "Europe/Berlin|-60" };
  const engine = new ReminderManager({
    bridge,
    events: store,
    configs: { configFor: (id) => configs.get(id) },
    settings,
    telemetry: {
      breadcrumb: (category: string, message: string, level: TelemetryLevel = "info") =>
        breadcrumbs.push(`${category}/${message}/${level}`),
      captureMessage: (message, options) => messages.push([message, options]),
    },
    analytics: {
      reminderShown: () => analytics.push(["reminder_shown"]),
      reminderDismissed: (s) => analytics.push(["reminder_dismissed", s]),
      reminderSnoozed: (m) => analytics.push(["reminder_snoozed", m]),
      meetingJoined: (source) => analytics.push(["meeting_joined", source]),
    },
    clock: { now: () => Date.now() },
    timers: pageTimers,
    log,
    timeZoneSignature: () => zone.signature,
    randomUUID: () => UUID,
    decisions: restart.decisions,
  });
  return { bridge, store, configs, settings, breadcrumbs, messages, analytics, log, zone, engine };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

/** A meeting of calendar "cal" starting `inMin` minutes after T0. */
function meeting(id: string, inMin = 10, lengthMin = 30, extra: Partial<CalendarEvent> = {}): CalendarEvent {
  return calendarEvent(id, new Date(T0 + inMin * MIN), new Date(T0 + (inMin + lengthMin) * MIN), { title: `T ${id}`, ...extra });
}

async function started(events: CalendarEvent[], configList?: CalendarConfig[], restart?: Restart) {
  const ctx = setup(events, configList, restart);
  await ctx.engine.startMonitoring();
  return ctx;
}

/** Moves time to the planned fire time of `id` and delivers its "reminder-due". */
async function fire(ctx: ReturnType<typeof setup>, id: string) {
  const fireAt = ctx.bridge
    .named("timer_schedule")
    .filter((a) => a.id === id)
    .at(-1)!.fireAt as number;
  await vi.advanceTimersByTimeAsync(fireAt - Date.now());
  ctx.bridge.emit("reminder-due", { id, fireAt });
  await flush();
}

afterEach(() => {
  vi.useRealTimers();
});

describe("ReminderManager start", () => {
  it("registers its listeners, clears the core's timers and plans at once", async () => {
    const ctx = await started([meeting("m1")]);
    expect(ctx.log.texts()[0]).toBe("⏰ Starting reminder monitoring (interval: 30s)");
    expect([...ctx.bridge.listeners.keys()]).toEqual([
      "reminder-due",
      "reminder-soon",
      "system-state-changed",
      "overlay-action",
      "overlay-not-focused",
    ]);
    expect(ctx.bridge.commands()).toEqual(["timer_cancel_all", "timer_schedule"]);
    expect(ctx.bridge.named("timer_schedule")).toEqual([{ id: "m1", fireAt: T0 + 5 * MIN }]);
    expect(ctx.log.texts()).toContain(`[T m1] Scheduling reminder for ${new Date(T0 + 5 * MIN).toLocaleTimeString()}`);
  });

  it("a second start adds no timer and no listener", async () => {
    const ctx = await started([]);
    await ctx.engine.startMonitoring();
    expect([...ctx.bridge.listeners.values()].map((l) => l.length)).toEqual([1, 1, 1, 1, 1]);
    const passes = vi.spyOn(ctx.engine, "checkUpcomingEvents");
    await vi.advanceTimersByTimeAsync(90_000);
    expect(passes).toHaveBeenCalledTimes(3);
    expect(ctx.bridge.named("timer_cancel_all")).toHaveLength(1);
  });

  it("plans again on every change of the events list, only for what changed", async () => {
    const ctx = await started([meeting("m1")]);
    ctx.store.set([meeting("m1"), meeting("m2", 20)]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(ctx.bridge.named("timer_schedule")).toEqual([
      { id: "m1", fireAt: T0 + 5 * MIN },
      { id: "m2", fireAt: T0 + 15 * MIN },
    ]);
  });

  it("uses [0] for a calendar without settings and nothing for an empty lead-time list", async () => {
    const ctx = await started(
      [meeting("none", 10, 30, { calendarId: "unknown" }), meeting("empty", 10, 30, { calendarId: "quiet" })],
      [{ ...defaultCalendarConfig("quiet"), reminderTimes: [] }],
    );
    expect(ctx.bridge.named("timer_schedule")).toEqual([{ id: "none", fireAt: T0 + 10 * MIN }]);
  });

  it("cancels the timer of an event that left the list", async () => {
    const ctx = await started([meeting("a-rather-long-event-id-0123456789")]);
    ctx.store.set([]);
    expect(ctx.log.texts("warn")).toContain("🗑️ Cancelling stale timer (id: a-rather-long-ev)");
    expect(ctx.bridge.named("timer_cancel")).toEqual([{ id: "a-rather-long-event-id-0123456789" }]);
  });
});

describe("ReminderManager when a planned event changes", () => {
  const HOUR = 60 * MIN;
  const tomorrowAt9 = 24 * 60; // minutes after T0, which is 09:00

  it.each<{ name: string; change: (ctx: Awaited<ReturnType<typeof started>>) => void; fireAt: number; startMs: number }>([
    {
      name: "tomorrow's 09:00 moved to 11:00 reminds at 10:55 with 11:00, not at 08:55",
      change: (ctx) => ctx.store.set([meeting("m1", tomorrowAt9 + 120)]),
      fireAt: T0 + 24 * HOUR + 115 * MIN,
      startMs: T0 + 26 * HOUR,
    },
    {
      name: "its calendar's lead time changed from 5 to 15 minutes reminds at 08:45",
      change: (ctx) => {
        ctx.configs.set("cal", { ...defaultCalendarConfig("cal"), reminderTimes: [15] });
      },
      fireAt: T0 + 24 * HOUR - 15 * MIN,
      startMs: T0 + 24 * HOUR,
    },
  ])("$name", async ({ change, fireAt, startMs }) => {
    const ctx = await started([meeting("m1", tomorrowAt9)]);
    const oldFireAt = T0 + 24 * HOUR - 5 * MIN;
    expect(ctx.bridge.named("timer_schedule")).toEqual([{ id: "m1", fireAt: oldFireAt }]);

    change(ctx);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(ctx.bridge.commands().slice(2)).toEqual(["timer_cancel", "timer_schedule"]);
    expect(ctx.bridge.named("timer_cancel")).toEqual([{ id: "m1" }]);
    expect(ctx.bridge.named("timer_schedule").at(-1)).toEqual({ id: "m1", fireAt });
    expect(ctx.log.texts()).toContain("[T m1] Start or lead times changed since the reminder was planned, planning again");

    // The old timer, had the core fired it anyway, is ignored; the new one shows the new start.
    ctx.bridge.emit("reminder-due", { id: "m1", fireAt: oldFireAt });
    await flush();
    expect(ctx.bridge.named("show_overlay")).toEqual([]);
    await fire(ctx, "m1");
    expect(ctx.bridge.named("show_overlay")).toHaveLength(1);
    expect((ctx.bridge.named("show_overlay")[0]!.payload as { startMs: number }).startMs).toBe(startMs);
    // Planning again on later passes changes nothing more.
    expect(ctx.bridge.named("timer_schedule")).toHaveLength(2);
  });

  it("sends nothing when only the lead times' order or the event's end changed", async () => {
    const ctx = await started([meeting("m1", 60)], [{ ...defaultCalendarConfig("cal"), reminderTimes: [10, 5] }]);
    ctx.configs.set("cal", { ...defaultCalendarConfig("cal"), reminderTimes: [5, 10] });
    ctx.store.set([meeting("m1", 60, 90)]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(ctx.bridge.commands()).toEqual(["timer_cancel_all", "timer_schedule"]);
  });

  it("keeps a snooze when the lead times change, and plans anew when the meeting moves", async () => {
    const ctx = await started([meeting("m1")]);
    await fire(ctx, "m1");
    const snoozedAt = Date.now();
    ctx.bridge.emit("overlay-action", { eventId: "m1", action: "snooze", minutes: 10 });
    ctx.configs.set("cal", { ...defaultCalendarConfig("cal"), reminderTimes: [15] });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(ctx.bridge.named("timer_cancel")).toEqual([]);
    expect(ctx.bridge.named("timer_schedule").at(-1)).toEqual({ id: "m1", fireAt: snoozedAt + 10 * MIN });

    ctx.store.set([meeting("m1", 60)]);
    expect(ctx.bridge.named("timer_cancel")).toEqual([{ id: "m1" }]);
    expect(ctx.bridge.named("timer_schedule").at(-1)).toEqual({ id: "m1", fireAt: T0 + 45 * MIN });
  });
});

describe("ReminderManager with lead times no date can hold", () => {
  it("schedules no invalid time, and the calendar's other lead time still reminds", async () => {
    const ctx = await started(
      [meeting("bad", 10, 30, { calendarId: "bad" }), meeting("mixed", 10, 30, { calendarId: "mixed" })],
      [
        { ...defaultCalendarConfig("bad"), reminderTimes: [-1e15] },
        { ...defaultCalendarConfig("mixed"), reminderTimes: [-1e15, 5] },
      ],
    );
    expect(ctx.bridge.named("timer_schedule")).toEqual([{ id: "mixed", fireAt: T0 + 5 * MIN }]);
  });

  it("refuses a remembered snooze whose time no date can hold, and plans the usual reminder instead", async () => {
    const day = new Date(T0);
    const pad = (n: number) => String(n).padStart(2, "0");
    const stored = {
      [`m1@${T0 + 10 * MIN}`]: { day: `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`, until: 1e300 },
    };
    const storage = { loadJSON: () => stored, saveJSON: () => undefined };
    const ctx = await started([meeting("m1")], undefined, { decisions: new ReminderDecisions(storage, () => Date.now()) });
    expect(ctx.bridge.named("timer_schedule")).toEqual([{ id: "m1", fireAt: T0 + 5 * MIN }]);
    expect(ctx.log.texts("error")).toEqual(["[T m1] Not scheduling a reminder at an invalid time"]);
  });
});

describe("ReminderManager when a timer falls due", () => {
  it("shows the overlay with its payload", async () => {
    const ctx = await started([
      meeting("m1", 10, 30, {
        location: "Room 1",
        meetingLink: "https://meet.google.com/a-b-c",
        calendar: "Team",
        calendarColor: "#123abc",
      }),
    ]);
    await fire(ctx, "m1");
    expect(ctx.log.texts()).toContain("🔔 [T m1] Timer fired!");
    const [args] = ctx.bridge.named("show_overlay");
    const payload = args!.payload as Record<string, unknown>;
    expect(Object.keys(payload)).toEqual([
      "eventId",
      "title",
      "startDate",
      "startMs",
      "endDate",
      "location",
      "meetingLink",
      "calendar",
      "calendarColor",
      "formattedTime",
      "canSnooze",
      "soundName",
      "repeatSound",
      "repeatDuration",
      "isTest",
    ]);
    expect(payload).toEqual({
      eventId: "m1",
      title: "T m1",
      startDate: "2026-03-10T09:10:00.000Z",
      startMs: T0 + 10 * MIN,
      endDate: "2026-03-10T09:40:00.000Z",
      location: "Room 1",
      meetingLink: "https://meet.google.com/a-b-c",
      calendar: "Team",
      calendarColor: "#123abc",
      formattedTime: formatTimeRange(new Date(T0 + 10 * MIN), new Date(T0 + 40 * MIN)),
      canSnooze: true,
      soundName: "Funk",
      repeatSound: true,
      repeatDuration: null,
      isTest: false,
    });
    expect(ctx.analytics).toEqual([["reminder_shown"]]);
    expect(ctx.breadcrumbs).toEqual(["reminder/Showing reminder/info"]);
    expect(ctx.engine.shownReminders.has("m1")).toBe(true);
    expect(ctx.engine.scheduledReminders.has("m1")).toBe(false);
  });

  it("ignores a due time one millisecond off the plan, and ids without a plan", async () => {
    const ctx = await started([meeting("m1-0123456789abcdef")]);
    const fireAt = T0 + 5 * MIN;
    await vi.advanceTimersByTimeAsync(5 * MIN);
    ctx.bridge.emit("reminder-due", { id: "m1-0123456789abcdef", fireAt: fireAt + 1 });
    ctx.bridge.emit("reminder-due", { id: "m1-0123456789abcdef", fireAt: fireAt - 1 });
    ctx.bridge.emit("reminder-due", { id: "nobody", fireAt });
    await flush();
    expect(ctx.bridge.named("show_overlay")).toEqual([]);
    expect(ctx.log.texts("debug")).toEqual([
      "Stale timer fired for m1-012345678…, ignoring",
      "Stale timer fired for m1-012345678…, ignoring",
      "Stale timer fired for nobody…, ignoring",
    ]);
    ctx.bridge.emit("reminder-due", { id: "m1-0123456789abcdef", fireAt });
    await flush();
    expect(ctx.bridge.named("show_overlay")).toHaveLength(1);
  });

  it("skips an event that ended before its timer fired, and marks it shown", async () => {
    const ctx = await started([meeting("m1", 10, 30)]);
    // The list still holds the event; the timer fires late, after a long sleep.
    await vi.advanceTimersByTimeAsync(0);
    vi.setSystemTime(T0 + 50 * MIN);
    ctx.bridge.emit("reminder-due", { id: "m1", fireAt: T0 + 5 * MIN });
    await flush();
    expect(ctx.log.texts()).toContain("[T m1] Timer fired after the event ended, skipping");
    expect(ctx.bridge.named("timer_cancel")).toEqual([{ id: "m1" }]);
    expect(ctx.bridge.named("show_overlay")).toEqual([]);
    expect(ctx.engine.shownReminders.has("m1")).toBe(true);
  });

  it("shows at once when the notification state cannot be read", async () => {
    const ctx = await started([meeting("m1")]);
    ctx.bridge.notificationState = () => Promise.reject(new Error("no state"));
    await fire(ctx, "m1");
    expect(ctx.bridge.named("show_overlay")).toHaveLength(1);
  });
});

describe("ReminderManager when a timer is due soon", () => {
  const soon = (ctx: { bridge: FakeBridge }, id: string, fireAt: number) => ctx.bridge.emit("reminder-soon", { id, fireAt });

  // The core reveals a window made ahead only for a show of the very payload it was made with.
  it("hands over the payload that the show then gives, for a reminder and for a snoozed test reminder", async () => {
    const ctx = await started([meeting("m1", 10, 30, { location: "Room 1", calendarColor: "#123abc" })]);
    soon(ctx, "m1", T0 + 5 * MIN);
    await fire(ctx, "m1");
    const [prepared] = ctx.bridge.named("prepare_overlay");
    expect(prepared).toEqual({ payload: ctx.bridge.named("show_overlay")[0]!.payload, fireAt: T0 + 5 * MIN });

    await ctx.engine.showTestReminder();
    const testId = `test-event-${UUID}`;
    ctx.bridge.emit("overlay-action", { eventId: testId, action: "snooze", minutes: 5 });
    const fireAt = ctx.bridge.named("timer_schedule").at(-1)!.fireAt as number;
    soon(ctx, testId, fireAt);
    await fire(ctx, testId);
    const [, preparedTest] = ctx.bridge.named("prepare_overlay");
    expect(preparedTest).toEqual({ payload: ctx.bridge.named("show_overlay").at(-1)!.payload, fireAt });
    expect((preparedTest!.payload as { isTest: boolean }).isTest).toBe(true);
  });

  it.each([
    ["a due time one millisecond off the plan", "m1", T0 + 5 * MIN + 1],
    ["an id without a plan", "other", T0 + 5 * MIN],
  ])("hands over nothing for %s", async (_name, id, fireAt) => {
    const ctx = await started([meeting("m1")]);
    soon(ctx, id, fireAt);
    await flush();
    expect(ctx.bridge.named("prepare_overlay")).toEqual([]);
  });

  it("hands over nothing for a cancelled timer or an event on the screen", async () => {
    const ctx = await started([meeting("m1"), meeting("m2", 20)]);
    await fire(ctx, "m1");
    soon(ctx, "m1", T0 + 5 * MIN);
    ctx.store.set([meeting("m1")]);
    soon(ctx, "m2", T0 + 15 * MIN);
    await flush();
    expect(ctx.bridge.named("prepare_overlay")).toEqual([]);
  });
});

describe("ReminderManager deferral", () => {
  async function deferred(events = [meeting("m1")]) {
    const ctx = await started(events);
    let state = "presentation";
    ctx.bridge.notificationState = async () => state as never;
    await fire(ctx, "m1");
    return { ...ctx, setState: (s: string) => (state = s) };
  }

  const stateChecks = (ctx: { bridge: FakeBridge }) => ctx.bridge.named("user_notification_state").length;

  it("waits while the user presents, with one toast and a check every 15 s", async () => {
    const ctx = await deferred();
    expect(stateChecks(ctx)).toBe(1);
    expect(ctx.log.texts()).toContain("[T m1] User is busy (presentation), deferring the overlay");
    expect(ctx.breadcrumbs).toContain("reminder/Overlay deferred (presentation)/info");
    expect(ctx.bridge.named("toast")).toEqual([
      {
        title: "Starting soon: T m1",
        body: "Chimewell will show the full-screen reminder after your presentation or full-screen app ends, if the meeting is still on.",
      },
    ]);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(stateChecks(ctx)).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(stateChecks(ctx)).toBe(2);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(stateChecks(ctx)).toBe(4);
    expect(ctx.bridge.named("toast")).toHaveLength(1);
    // Planning passes meanwhile leave the event alone, and a repeated due event is refused.
    expect(ctx.bridge.named("timer_schedule")).toHaveLength(1);
    ctx.bridge.emit("reminder-due", { id: "m1", fireAt: T0 + 5 * MIN });
    await flush();
    expect(stateChecks(ctx)).toBe(4);

    ctx.setState("acceptsNotifications");
    await vi.advanceTimersByTimeAsync(15_000);
    expect(ctx.bridge.named("show_overlay")).toHaveLength(1);
    expect(ctx.engine.deferred.size).toBe(0);
  });

  it("keeps the mark of a waiting event that briefly leaves the list, so it is not planned twice", async () => {
    const ctx = await deferred();
    ctx.store.set([]);
    ctx.store.set([meeting("m1")]);
    expect(ctx.engine.shownReminders.has("m1")).toBe(true);
    expect(ctx.bridge.named("timer_schedule")).toHaveLength(1);
  });

  it("uses the latest record of the event for the overlay", async () => {
    const ctx = await deferred();
    ctx.store.set([meeting("m1", 10, 30, { title: "Renamed" })]);
    ctx.setState("notPresent");
    await vi.advanceTimersByTimeAsync(15_000);
    expect((ctx.bridge.named("show_overlay")[0]!.payload as { title: string }).title).toBe("Renamed");
  });

  it("titles the toast 'Now:' once the start has been reached", async () => {
    const ctx = await started([meeting("m1", 0, 30)], [{ ...defaultCalendarConfig("cal"), reminderTimes: [0] }]);
    ctx.bridge.notificationState = async () => "busy";
    await fire(ctx, "m1");
    expect(ctx.bridge.named("toast")[0]!.title).toBe("Now: T m1");
  });

  it("does not defer when reminders over full-screen apps are on", async () => {
    const ctx = await started([meeting("m1")]);
    ctx.settings.showOverFullScreen = true;
    ctx.bridge.notificationState = async () => "presentation";
    await fire(ctx, "m1");
    expect(ctx.bridge.named("show_overlay")).toHaveLength(1);
    expect(ctx.bridge.named("toast")).toEqual([]);
  });

  it("ends 'moved' when the start changes, and plans the event anew", async () => {
    const ctx = await deferred();
    ctx.store.set([meeting("m1", 60)]);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(ctx.log.texts()).toContain("[T m1] Meeting moved while deferred, rescheduling");
    expect(ctx.bridge.named("show_overlay")).toEqual([]);
    expect(ctx.bridge.named("timer_schedule").at(-1)).toEqual({ id: "m1", fireAt: T0 + 55 * MIN });
    expect(ctx.engine.displayedEvents.has("m1")).toBe(false);
  });

  it("ends 'gone' when the event leaves the list: no overlay, the mark removed", async () => {
    const ctx = await deferred();
    ctx.store.set([]);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(ctx.log.texts()).toContain("[T m1] Meeting removed or turned off while deferred, not showing");
    expect(ctx.bridge.named("show_overlay")).toEqual([]);
    expect(ctx.engine.shownReminders.has("m1")).toBe(false);
  });

  it("ends 'ended' when the meeting is over: no overlay, the mark kept", async () => {
    const ctx = await deferred();
    await vi.advanceTimersByTimeAsync(40 * MIN);
    expect(ctx.log.texts()).toContain("[T m1] Meeting ended while deferred, not showing");
    expect(ctx.bridge.named("show_overlay")).toEqual([]);
    expect(ctx.engine.shownReminders.has("m1")).toBe(true);
    const checks = stateChecks(ctx);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(stateChecks(ctx)).toBe(checks);
  });
});

describe("ReminderManager failures and backup toasts", () => {
  it("reports a failed overlay once, sends one backup toast and tries again at the next pass", async () => {
    const ctx = await started([meeting("m1")]);
    ctx.bridge.showOverlayResult = () => Promise.reject(new Error("no window"));
    await fire(ctx, "m1");
    expect(ctx.log.texts("error")).toEqual(["❌ Failed to show overlay no window"]);
    expect(ctx.messages).toEqual([["Overlay failed to show", { level: "error", tags: { category: "reminder" } }]]);
    expect(ctx.bridge.named("toast")).toEqual([
      {
        title: "Starting soon: T m1",
        body: "Chimewell couldn't bring its full-screen reminder to the front. Check your screen, or open Chimewell from the tray.",
      },
    ]);
    expect(ctx.breadcrumbs).toContain("reminder/Backup toast sent/warning");
    expect(ctx.engine.shownReminders.has("m1")).toBe(false);

    // The next pass plans it again (the start has passed: three seconds later); it fails again.
    await vi.advanceTimersByTimeAsync(30_000 - ((Date.now() - T0) % 30_000));
    const again = ctx.bridge.named("timer_schedule").at(-1)!;
    expect(again.fireAt).toBe(Date.now() + 3_000);
    await fire(ctx, "m1");
    expect(ctx.bridge.named("show_overlay")).toHaveLength(2);
    expect(ctx.messages).toHaveLength(1);
    expect(ctx.bridge.named("toast")).toHaveLength(1);

    ctx.bridge.showOverlayResult = async () => null;
    await vi.advanceTimersByTimeAsync(30_000);
    await fire(ctx, "m1");
    expect(ctx.bridge.named("show_overlay")).toHaveLength(3);
    expect(ctx.analytics).toEqual([["reminder_shown"]]);
  });

  it("sends one backup toast however often the overlay lacks the focus", async () => {
    const ctx = await started([meeting("m1")]);
    await fire(ctx, "m1");
    ctx.bridge.emit("overlay-not-focused", { eventId: "m1" });
    ctx.bridge.emit("overlay-not-focused", { eventId: "m1" });
    ctx.bridge.emit("overlay-not-focused", { eventId: "not-displayed" });
    await flush();
    expect(ctx.bridge.named("toast").map((t) => t.title)).toEqual(["Starting soon: T m1"]);
  });

  it("writes a warning when a toast fails", async () => {
    const ctx = await started([meeting("m1")]);
    ctx.bridge.toastResult = () => Promise.reject(new Error("denied"));
    await fire(ctx, "m1");
    ctx.bridge.emit("overlay-not-focused", { eventId: "m1" });
    await flush();
    expect(ctx.log.texts("warn")).toContain("⚠️ Toast failed denied");
  });
});

describe("ReminderManager answers from the overlay", () => {
  async function onScreen() {
    const ctx = await started([meeting("m1")]);
    await fire(ctx, "m1");
    return ctx;
  }
  const act = (ctx: { bridge: FakeBridge }, action: OverlayAction) => ctx.bridge.emit("overlay-action", action);

  it("snooze 10 plans a new timer in ten minutes under the same id, and shows again", async () => {
    const ctx = await onScreen();
    const snoozedAt = Date.now();
    act(ctx, { eventId: "m1", action: "snooze", minutes: 10 });
    expect(ctx.analytics.at(-1)).toEqual(["reminder_snoozed", 10]);
    expect(ctx.bridge.named("timer_schedule").at(-1)).toEqual({ id: "m1", fireAt: snoozedAt + 10 * MIN });
    expect(ctx.bridge.named("close_overlay")).toEqual([{ eventId: "m1" }]);
    expect(ctx.engine.shownReminders.has("m1")).toBe(false);
    await fire(ctx, "m1");
    expect(ctx.bridge.named("show_overlay")).toHaveLength(2);
  });

  it("dismiss and join keep the mark while the event stays listed; it goes after the event leaves", async () => {
    const ctx = await started([meeting("m1"), meeting("m2")]);
    await fire(ctx, "m1");
    await fire(ctx, "m2");
    act(ctx, { eventId: "m1", action: "dismiss", timeOnScreenSeconds: 7 });
    act(ctx, { eventId: "m2", action: "join" });
    expect(ctx.analytics.slice(-2)).toEqual([
      ["reminder_dismissed", 7],
      ["meeting_joined", "reminder"],
    ]);
    expect(ctx.breadcrumbs.filter((b) => b === "reminder/Reminder dismissed/info")).toHaveLength(2);
    expect(ctx.bridge.named("close_overlay")).toEqual([{ eventId: "m1" }, { eventId: "m2" }]);
    const planned = ctx.bridge.named("timer_schedule").length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(ctx.bridge.named("timer_schedule")).toHaveLength(planned);
    ctx.store.set([meeting("m2")]);
    expect(ctx.engine.shownReminders.has("m1")).toBe(false);
    expect(ctx.engine.shownReminders.has("m2")).toBe(true);
  });

  // The overlay has already destroyed its own window; the core's registration and hold must go too.
  it.each<[string, unknown, unknown[][]]>([
    ["an unknown kind", { eventId: "m1", action: "explode" }, []],
    ["a snooze without minutes", { eventId: "m1", action: "snooze" }, []],
    ["a dismiss without its time on screen", { eventId: "m1", action: "dismiss" }, []],
  ])("closes the overlay for %s", async (_name, payload, analytics) => {
    const ctx = await onScreen();
    ctx.bridge.emit("overlay-action", payload);
    expect(ctx.bridge.named("close_overlay")).toEqual([{ eventId: "m1" }]);
    expect(ctx.analytics.slice(1)).toEqual(analytics);
    // Nothing plans the reminder again while the event stays listed.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(ctx.bridge.named("show_overlay")).toHaveLength(1);
    expect(ctx.engine.shownReminders.has("m1")).toBe(true);
  });

  it("records a dismiss without its time on screen as a dismissal", async () => {
    const ctx = await onScreen();
    ctx.bridge.emit("overlay-action", { eventId: "m1", action: "dismiss", timeOnScreenSeconds: "7" });
    expect(ctx.breadcrumbs).toContain("reminder/Reminder dismissed/info");
    expect(ctx.engine.displayedEvents.has("m1")).toBe(false);
  });
});

describe("ReminderManager answers across a restart", () => {
  /** Local storage as it survives the page: JSON texts by key. */
  function lastingStorage() {
    const texts = new Map<string, string>();
    const storage = {
      loadJSON: (key: string): unknown => (texts.has(key) ? JSON.parse(texts.get(key)!) : null),
      saveJSON: (key: string, value: unknown) => void texts.set(key, JSON.stringify(value)),
    };
    return { storage, stored: () => storage.loadJSON(REMINDER_DECISIONS_KEY) as Record<string, unknown> | null };
  }
  const act = (ctx: { bridge: FakeBridge }, action: OverlayAction) => ctx.bridge.emit("overlay-action", action);
  const decisions = (storage: ReturnType<typeof lastingStorage>["storage"]) => new ReminderDecisions(storage, () => Date.now());

  it.each<[string, OverlayAction]>([
    ["dismissed", { eventId: "m1", action: "dismiss", timeOnScreenSeconds: 3 }],
    ["joined", { eventId: "m1", action: "join" }],
  ])("a reminder %s during the meeting stays away after a restart, until the meeting moves", async (_name, action) => {
    const { storage } = lastingStorage();
    const first = await started([meeting("m1", 10)], undefined, { decisions: decisions(storage) });
    await fire(first, "m1");
    await vi.advanceTimersByTimeAsync(6 * MIN);
    act(first, action);

    // Started again while the meeting runs: without the answer it would show at once.
    const second = await started([meeting("m1", 10)], undefined, { decisions: decisions(storage), now: T0 + 12 * MIN });
    await vi.advanceTimersByTimeAsync(MIN);
    expect(second.bridge.named("timer_schedule")).toEqual([]);
    expect(second.bridge.named("show_overlay")).toEqual([]);

    // Moved to a new start time while the program was closed: a new reminder.
    const third = await started([meeting("m1", 30)], undefined, { decisions: decisions(storage), now: T0 + 12 * MIN });
    expect(third.bridge.named("timer_schedule")).toEqual([{ id: "m1", fireAt: T0 + 25 * MIN }]);
  });

  it("a snooze runs its course after a restart instead of showing at once", async () => {
    const { storage } = lastingStorage();
    const first = await started([meeting("m1", 10)], undefined, { decisions: decisions(storage) });
    await fire(first, "m1");
    const snoozedAt = Date.now();
    act(first, { eventId: "m1", action: "snooze", minutes: 10 });

    const second = await started([meeting("m1", 10)], undefined, { decisions: decisions(storage), now: snoozedAt + 3 * MIN });
    expect(second.bridge.named("timer_schedule")).toEqual([{ id: "m1", fireAt: snoozedAt + 10 * MIN }]);
    await fire(second, "m1");
    expect(second.bridge.named("show_overlay")).toHaveLength(1);

    // A snooze that ran out while the program was closed leaves the usual late reminder.
    const third = await started([meeting("m1", 10)], undefined, { decisions: decisions(storage), now: snoozedAt + 12 * MIN });
    expect(third.bridge.named("timer_schedule")).toEqual([{ id: "m1", fireAt: snoozedAt + 12 * MIN + 3_000 }]);
  });

  // The panel's web process was restarted while the overlay stayed open: the answer reaches a
  // page that has not shown that reminder, and may not even hold its event yet.
  describe.each<{ name: string; listFirst: boolean }>([
    { name: "before its events arrive", listFirst: false },
    { name: "that already lists the event", listFirst: true },
  ])("reaching a page loaded again $name", ({ listFirst }) => {
    const answeredAt = T0 + 6 * MIN;

    it.each<[string, OverlayAction]>([
      ["dismissed", { eventId: "m1", action: "dismiss", timeOnScreenSeconds: 60 }],
      ["joined", { eventId: "m1", action: "join" }],
    ])("a reminder %s there stays away, on that page and after a restart", async (_name, action) => {
      const { storage, stored } = lastingStorage();
      const first = await started([meeting("m1", 10)], undefined, { decisions: decisions(storage) });
      await fire(first, "m1");

      const reloaded = await started(listFirst ? [meeting("m1", 10)] : [], undefined, { decisions: decisions(storage), now: answeredAt });
      act(reloaded, action);
      expect(reloaded.bridge.named("close_overlay")).toEqual([{ eventId: "m1" }]);
      if (!listFirst) reloaded.store.set([meeting("m1", 10)]);
      await vi.advanceTimersByTimeAsync(2 * MIN);
      expect(reloaded.bridge.named("show_overlay")).toEqual([]);
      expect(Object.keys(stored() ?? {})).toEqual([`m1@${T0 + 10 * MIN}`]);

      const restarted = await started([meeting("m1", 10)], undefined, { decisions: decisions(storage), now: T0 + 12 * MIN });
      await vi.advanceTimersByTimeAsync(MIN);
      expect(restarted.bridge.named("timer_schedule")).toEqual([]);
      expect(restarted.bridge.named("show_overlay")).toEqual([]);
    });

    it("a snooze there runs its course, on that page and after a restart", async () => {
      const { storage } = lastingStorage();
      const first = await started([meeting("m1", 10)], undefined, { decisions: decisions(storage) });
      await fire(first, "m1");

      const reloaded = await started(listFirst ? [meeting("m1", 10)] : [], undefined, { decisions: decisions(storage), now: answeredAt });
      act(reloaded, { eventId: "m1", action: "snooze", minutes: 10 });
      if (!listFirst) reloaded.store.set([meeting("m1", 10)]);
      await flush();
      expect(reloaded.bridge.named("timer_schedule").at(-1)).toEqual({ id: "m1", fireAt: answeredAt + 10 * MIN });
      expect(reloaded.bridge.named("show_overlay")).toEqual([]);
      await fire(reloaded, "m1");
      expect(reloaded.bridge.named("show_overlay")).toHaveLength(1);

      const restarted = await started([meeting("m1", 10)], undefined, { decisions: decisions(storage), now: answeredAt + 3 * MIN });
      expect(restarted.bridge.named("timer_schedule")).toEqual([{ id: "m1", fireAt: answeredAt + 10 * MIN }]);
    });
  });

  it("an answer kept before its event was known belongs to the start the event has when it arrives", async () => {
    const { storage, stored } = lastingStorage();
    const reloaded = await started([], undefined, { decisions: decisions(storage), now: T0 + 6 * MIN });
    act(reloaded, { eventId: "m1", action: "dismiss", timeOnScreenSeconds: 1 });
    expect(Object.keys(stored() ?? {})).toEqual(["m1@?"]);

    // The program was closed before the list arrived; at the next start the event is listed.
    const restarted = await started([meeting("m1", 10)], undefined, { decisions: decisions(storage), now: T0 + 8 * MIN });
    await vi.advanceTimersByTimeAsync(MIN);
    expect(restarted.bridge.named("timer_schedule")).toEqual([]);
    expect(Object.keys(stored() ?? {})).toEqual([`m1@${T0 + 10 * MIN}`]);
  });

  // A meeting from 23:55 to 00:30, answered at 23:50 when its reminder showed; the page is loaded
  // again (or the program started again) at 00:10, while the meeting runs.
  describe("for a meeting that runs past midnight", () => {
    const local = (day: number, hour: number, minute: number) => new Date(2026, 2, day, hour, minute).getTime();
    const start = local(10, 23, 55);
    const end = local(11, 0, 30);
    const late = () => calendarEvent("m1", new Date(start), new Date(end), { title: "T m1" });
    const key = `m1@${start}`;

    it.each<[string, (storage: ReturnType<typeof lastingStorage>["storage"]) => Promise<void>]>([
      [
        "dismissed",
        async (storage) => {
          const first = await started([late()], undefined, { decisions: decisions(storage), now: local(10, 23, 40) });
          await fire(first, "m1");
          act(first, { eventId: "m1", action: "dismiss", timeOnScreenSeconds: 2 });
        },
      ],
      [
        "joined",
        async (storage) => {
          const first = await started([late()], undefined, { decisions: decisions(storage), now: local(10, 23, 40) });
          await fire(first, "m1");
          act(first, { eventId: "m1", action: "join" });
        },
      ],
      [
        "dismissed (kept by an earlier version, with only its day)",
        async (storage) => storage.saveJSON(REMINDER_DECISIONS_KEY, { [key]: { day: "2026-03-10" } }),
      ],
    ])("a reminder %s before midnight stays away after it, until the meeting ends", async (_name, answer) => {
      const { storage, stored } = lastingStorage();
      await answer(storage);

      const reloaded = await started([late()], undefined, { decisions: decisions(storage), now: local(11, 0, 10) });
      await vi.advanceTimersByTimeAsync(MIN);
      expect(reloaded.bridge.named("timer_schedule")).toEqual([]);
      expect(reloaded.bridge.named("show_overlay")).toEqual([]);
      // Still readable by a version that keeps answers for the day they were given.
      expect(stored()).toEqual({ [key]: { day: "2026-03-10", end } });

      vi.setSystemTime(end);
      expect(decisions(storage).current()("m1", new Date(start))).toBeNull();
    });

    it("an answer without a known end lasts through the next day only", async () => {
      const { storage } = lastingStorage();
      storage.saveJSON(REMINDER_DECISIONS_KEY, { [key]: { day: "2026-03-10" }, "m2@?": { day: "2026-03-10", until: start } });
      vi.useFakeTimers({ now: local(11, 23, 59) });
      expect(decisions(storage).current()("m1", new Date(start))).toEqual({ kind: "dismissed" });
      expect(decisions(storage).current()("m2", new Date(start))).toEqual({ kind: "snoozed", until: start, unbound: true });
      vi.setSystemTime(local(12, 0, 0));
      expect(decisions(storage).current()("m1", new Date(start))).toBeNull();
      expect(decisions(storage).current()("m2", new Date(start))).toBeNull();
    });
  });

  it("forgets the answers of ended events and never keeps a test reminder's", async () => {
    const { storage, stored } = lastingStorage();
    const first = await started([meeting("m1", 10)], undefined, { decisions: decisions(storage) });
    await fire(first, "m1");
    act(first, { eventId: "m1", action: "dismiss", timeOnScreenSeconds: 1 });
    expect(Object.keys(stored() ?? {})).toEqual([`m1@${T0 + 10 * MIN}`]);

    // The next day the old answer neither applies nor stays once something new is stored.
    const nextDay = T0 + 24 * 60 * MIN;
    const second = await started([meeting("m1", 24 * 60 + 10)], undefined, { decisions: decisions(storage), now: nextDay });
    expect(second.bridge.named("timer_schedule")).toEqual([{ id: "m1", fireAt: nextDay + 5 * MIN }]);
    await second.engine.showTestReminder();
    act(second, { eventId: `test-event-${UUID}`, action: "dismiss", timeOnScreenSeconds: 1 });
    // Nor one that reaches a page loaded again since the test reminder was shown.
    act(second, { eventId: "test-event-0f5c0bd2-4c3e-4b6e-9d8e-2a8f0e3c1b7a", action: "snooze", minutes: 5 });
    await fire(second, "m1");
    act(second, { eventId: "m1", action: "dismiss", timeOnScreenSeconds: 1 });
    expect(Object.keys(stored() ?? {})).toEqual([`m1@${nextDay + 10 * MIN}`]);
  });
});

describe("ReminderManager rebuilds", () => {
  it("plans every timer anew after a zone or offset change within 30 s, keeping a snoozed test reminder", async () => {
    const ctx = await started([meeting("m1"), meeting("m2", 40)]);
    await ctx.engine.showTestReminder();
    const testId = `test-event-${UUID}`;
    ctx.bridge.emit("overlay-action", { eventId: testId, action: "snooze", minutes: 5 });
    const testFireAt = ctx.bridge.named("timer_schedule").at(-1)!.fireAt;
    expect(testFireAt).toBe(T0 + 5 * MIN);
    ctx.bridge.calls.length = 0;

    // Lead times changed since the first plan; a rebuild plans from the current ones.
    ctx.configs.set("cal", { ...defaultCalendarConfig("cal"), reminderTimes: [2] });
    ctx.zone.signature = "Europe/Berlin|-120";
    await vi.advanceTimersByTimeAsync(30_000);
    expect(ctx.log.texts("warn")).toContain("🌍 Timezone changed, rebuilding timers");
    expect(ctx.bridge.commands()[0]).toBe("timer_cancel_all");
    const schedules = ctx.bridge.named("timer_schedule");
    expect(schedules).toContainEqual({ id: testId, fireAt: testFireAt });
    expect(schedules).toContainEqual({ id: "m1", fireAt: T0 + 8 * MIN });
    expect(schedules).toContainEqual({ id: "m2", fireAt: T0 + 38 * MIN });
    expect(ctx.engine.previews.has(testId)).toBe(true);

    // Nothing more happens while the signature stays.
    ctx.bridge.calls.length = 0;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(ctx.bridge.named("timer_cancel_all")).toEqual([]);
  });

  it.each<[string, unknown, string]>([
    ["without a reason", { driftMs: 7000 }, "unknown, drift 7000 ms"],
    ["with a reason of a newer core", { reason: "lid-closed", driftMs: 0 }, "unknown, drift 0 ms"],
    ["without any payload", null, "unknown, drift 0 ms"],
    ["with a drift that is not a number", { reason: "tick-gap", driftMs: "7000" }, "tick-gap, drift 0 ms"],
  ])("rebuilds on a system-state change %s", async (_name, payload, shown) => {
    const ctx = await started([meeting("m1")]);
    ctx.bridge.emit("system-state-changed", payload);
    await flush();
    expect(ctx.log.texts("warn")).toContain(`💤➡️ System state changed (${shown}), rebuilding timers`);
    expect(ctx.bridge.named("timer_cancel_all")).toHaveLength(2);
    expect(ctx.store.fetches).toBe(1);
  });

  it("rebuilds on a system-state change: a pass at once, another after 500 ms, a new fetch after 3 s", async () => {
    const ctx = await started([meeting("m1")]);
    const passes = vi.spyOn(ctx.engine, "checkUpcomingEvents");
    ctx.bridge.emit("system-state-changed", { reason: "resume", driftMs: 0 });
    await flush();
    expect(ctx.log.texts("warn")).toContain("💤➡️ System state changed (resume, drift 0 ms), rebuilding timers");
    expect(ctx.store.fetches).toBe(1);
    expect(passes).toHaveBeenCalledTimes(1);
    expect(ctx.bridge.named("timer_schedule")).toEqual([
      { id: "m1", fireAt: T0 + 5 * MIN },
      { id: "m1", fireAt: T0 + 5 * MIN },
    ]);
    await vi.advanceTimersByTimeAsync(500);
    expect(passes).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(2_500);
    expect(ctx.store.fetches).toBe(2);
  });
});

describe("ReminderManager and the clock the page shows", () => {
  const startZone = process.env.TZ;
  afterEach(() => {
    if (startZone === undefined) delete process.env.TZ;
    else process.env.TZ = startZone;
    recreateFormatters();
  });

  it("shows the list's and the overlay's times in the new zone once the check sees the change", async () => {
    const ctx = await started([meeting("m1")]);
    const chatham = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit", timeZone: "Pacific/Chatham" });
    expect(formatTime(T0)).not.toBe(chatham.format(T0));

    // The machine moves to another zone; the page's next check notices.
    process.env.TZ = "Pacific/Chatham";
    ctx.zone.signature = "Pacific/Chatham|-825";
    await vi.advanceTimersByTimeAsync(30_000);
    expect(formatTime(T0)).toBe(chatham.format(T0));

    await fire(ctx, "m1");
    const start = T0 + 10 * MIN;
    expect((ctx.bridge.named("show_overlay")[0]!.payload as { formattedTime: string }).formattedTime).toBe(
      `${chatham.format(start)} - ${chatham.format(start + 30 * MIN)}`,
    );
  });
});

describe("ReminderManager test reminder", () => {
  it("shows at once, never deferred or reported, with the default sound when the calendar has none", async () => {
    const quiet: CalendarConfig = { ...defaultCalendarConfig("quiet"), soundName: null, repeatSound: false, repeatDuration: 60 };
    const ctx = await started([meeting("real", 10, 30, { calendarId: "quiet" })], [quiet]);
    ctx.bridge.notificationState = async () => "presentation";
    await ctx.engine.showTestReminder({ id: "quiet", title: "Quiet", color: "#ff0000" });
    const [test] = ctx.bridge.named("show_overlay");
    expect(test!.payload).toMatchObject({
      eventId: `test-event-${UUID}`,
      title: "Test Meeting - Quiet",
      location: "Conference Room A",
      meetingLink: "https://zoom.us/j/123456789",
      calendar: "Quiet",
      calendarColor: "#ff0000",
      soundName: "Funk",
      repeatSound: false,
      repeatDuration: 60,
      isTest: true,
    });
    expect(ctx.bridge.named("user_notification_state")).toEqual([]);
    expect(ctx.breadcrumbs).toEqual(["reminder/Showing test reminder/info"]);
    expect(ctx.analytics).toEqual([]);
    ctx.bridge.emit("overlay-not-focused", { eventId: `test-event-${UUID}` });
    await flush();
    expect(ctx.bridge.named("toast")).toEqual([]);

    ctx.bridge.notificationState = async () => "acceptsNotifications";
    await fire(ctx, "real");
    expect((ctx.bridge.named("show_overlay")[1]!.payload as { soundName: unknown }).soundName).toBeNull();
  });

  it("without a calendar uses the test calendar, and a failed show is reported each time", async () => {
    const ctx = await started([]);
    ctx.bridge.showOverlayResult = () => Promise.reject(new Error("x"));
    await ctx.engine.showTestReminder();
    await ctx.engine.showTestReminder();
    expect(ctx.bridge.named("show_overlay")[0]!.payload).toMatchObject({
      title: "Test Meeting - Full Screen Reminder",
      calendar: "Test Calendar",
      calendarColor: "#0a84ff",
      soundName: "Funk",
      repeatSound: true,
      repeatDuration: null,
    });
    expect(ctx.messages).toHaveLength(2);
    expect(ctx.bridge.named("toast")).toEqual([]);
  });

  it("skips an event that is already shown", async () => {
    const ctx = await started([meeting("m1")]);
    await fire(ctx, "m1");
    await ctx.engine.showReminder(meeting("m1"));
    expect(ctx.log.texts("warn")).toContain("[T m1] Already shown, skipping");
    expect(ctx.breadcrumbs).toContain("reminder/Skipped reminder: already in shownReminders/warning");
    expect(ctx.bridge.named("show_overlay")).toHaveLength(1);
  });
});
