// Runs under several time zones (see vite.config.ts): the engine notices each daylight-saving change.
import { afterEach, describe, expect, it, vi } from "vitest";
import { ObservableStore } from "../../shared/store";
import { pageTimers } from "../calendar/deps";
import type { CalendarEvent } from "../calendar/types";
import { daylightSavingDays } from "../testing/events";
import { FakeBridge } from "../testing/fakeBridge";
import { FakeLogger } from "../testing/fakes";
import { ReminderManager } from "./reminderManager";

/** The first instant of `day` whose UTC offset differs from the minute before. */
function offsetChange(day: Date): number {
  for (let t = day.getTime(); t < day.getTime() + 86_400_000; t += 60_000) {
    if (new Date(t).getTimezoneOffset() !== new Date(t - 60_000).getTimezoneOffset()) return t;
  }
  throw new Error(`no offset change on ${day.toDateString()}`);
}

class NoEvents extends ObservableStore {
  events: CalendarEvent[] = [];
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
        analytics: { reminderShown: () => undefined, reminderDismissed: () => undefined, reminderSnoozed: () => undefined, meetingJoined: () => undefined },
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
