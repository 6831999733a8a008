// Runs under several time zones (see vite.config.ts): the engine notices each daylight-saving change.
import { afterEach, describe, expect, it, vi } from "vitest";
import { ObservableStore } from "../../shared/store";
import { CalendarConfigManager } from "../calendar/calendarConfigManager";
import { pageTimers } from "../storeDeps";
import { EventManager } from "../calendar/eventManager";
import type { CalendarEvent } from "../calendar/types";
import { daylightSavingDays, localAt } from "../testing/events";
import { FakeBridge } from "../testing/fakeBridge";
import { FakeGoogleStore, FakeLogger, FakeMicrosoftStore, FakeStorage, providerEvent } from "../testing/fakes";
import { ReminderManager } from "./reminderManager";

/** The first instant of `day` whose UTC offset differs from the minute before. */
function offsetChange(day: Date): number {
  for (let t = day.getTime(); t < day.getTime() + 86_400_000; t += 60_000) {
    if (new Date(t).getTimezoneOffset() !== new Date(t - 60_000).getTimezoneOffset()) return t;
  }
  throw new Error(`no offset change on ${day.toDateString()}`);
}

class NoEvents extends ObservableStore {
  upcomingEvents: CalendarEvent[] = [];
  fetchEvents(): void {
    this.changed();
  }
}

afterEach(() => {
  vi.useRealTimers();
});

describe.each(daylightSavingDays(2026).map((d) => [d.toDateString(), d] as const))(
  `time-zone signature in ${process.env.TZ} on %s`,
  (_, day) => {
    it("changes with the offset, and the engine rebuilds within 30 s", async () => {
      const change = offsetChange(day);
      vi.useFakeTimers({ now: change - 20_000 });
      const before = ReminderManager.currentTimeZoneSignature();
      expect(before).toBe(`${process.env.TZ}|${new Date(change - 20_000).getTimezoneOffset()}`);

      const bridge = new FakeBridge();
      const log = new FakeLogger();
      const engine = new ReminderManager({
        bridge,
        events: new NoEvents(),
        configs: { configFor: () => undefined },
        settings: { showOverFullScreen: false },
        telemetry: { breadcrumb: () => undefined, captureMessage: () => undefined },
        analytics: {
          reminderShown: () => undefined,
          reminderDismissed: () => undefined,
          reminderSnoozed: () => undefined,
          meetingJoined: () => undefined,
        },
        clock: { now: () => Date.now() },
        timers: pageTimers,
        log,
      });
      await engine.startMonitoring();
      await vi.advanceTimersByTimeAsync(30_000);
      expect(ReminderManager.currentTimeZoneSignature()).not.toBe(before);
      expect(log.texts("warn")).toEqual(["🌍 Timezone changed, rebuilding timers"]);
      expect(bridge.named("timer_cancel_all")).toHaveLength(2);
    });
  },
);

const NO_ANALYTICS = {
  reminderShown: () => undefined,
  reminderDismissed: () => undefined,
  reminderSnoozed: () => undefined,
  meetingJoined: () => undefined,
};

describe.each(daylightSavingDays(2026).map((d) => [d.toDateString(), d] as const))(
  `reminders across midnight in ${process.env.TZ} before %s`,
  (_, day) => {
    it("plan a meeting just after midnight before it, while today's list still holds an all-day event", async () => {
      const eve = localAt(day, 0, 0, -1);
      vi.useFakeTimers({ now: localAt(eve, 23, 30) });
      const storage = new FakeStorage();
      const log = new FakeLogger();
      const configs = new CalendarConfigManager({ storage, log });
      const google = new FakeGoogleStore();
      const microsoft = new FakeMicrosoftStore();
      const events = new EventManager({ configs, google, microsoft, storage, log, clock: { now: () => Date.now() }, timers: pageTimers });
      const key = google.addCalendar("a@x.org", { id: "team" });
      google.eventsByCalendar.set(key, [
        providerEvent("holiday", localAt(eve, 0), localAt(day, 0), { isAllDay: true }),
        providerEvent("early", localAt(day, 0, 5), localAt(day, 0, 35)),
      ]);
      configs.addCalendar(key);
      configs.updateConfig({ ...configs.configFor(key)!, reminderTimes: [15] });

      const bridge = new FakeBridge();
      const engine = new ReminderManager({
        bridge,
        events,
        configs,
        settings: { showOverFullScreen: false },
        telemetry: { breadcrumb: () => undefined, captureMessage: () => undefined },
        analytics: NO_ANALYTICS,
        clock: { now: () => Date.now() },
        timers: pageTimers,
        log,
      });
      events.start();
      await engine.startMonitoring();

      // The panel still shows today (the all-day event runs until midnight)...
      expect(events.events.map((e) => e.id)).toEqual(["holiday"]);
      // ...and the meeting's reminder is due at 23:50, before the list turns to tomorrow.
      expect(bridge.named("timer_schedule")).toEqual([{ id: "early", fireAt: localAt(day, 0, 5).getTime() - 15 * 60_000 }]);
    });
  },
);
