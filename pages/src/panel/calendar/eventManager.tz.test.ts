// Runs under several time zones (see vite.config.ts), on both daylight-saving days of each.
import { afterEach, describe, expect, it, vi } from "vitest";
import { daylightSavingDays, localAt } from "../testing/events";
import { FakeGoogleStore, FakeLogger, FakeMicrosoftStore, FakeStorage, providerEvent } from "../testing/fakes";
import { CalendarConfigManager } from "./calendarConfigManager";
import { pageTimers } from "../storeDeps";
import { EventManager } from "./eventManager";

function setup(now: Date) {
  vi.useFakeTimers({ now });
  const storage = new FakeStorage();
  const log = new FakeLogger();
  const configs = new CalendarConfigManager({ storage, log });
  const google = new FakeGoogleStore();
  const microsoft = new FakeMicrosoftStore();
  const manager = new EventManager({ configs, google, microsoft, storage, log, clock: { now: () => Date.now() }, timers: pageTimers });
  return { configs, google, microsoft, manager, log };
}

afterEach(() => {
  vi.useRealTimers();
});

const clock = (d: Date) => `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;

describe.each(daylightSavingDays(2026).map((d) => [d.toDateString(), d] as const))(
  `EventManager in ${process.env.TZ} around %s`,
  (_, day) => {
    it("at 23:00 the evening before lists the change day's events, asking for two local days", () => {
      const eve = localAt(day, 0, 0, -1);
      const { configs, google, manager, log } = setup(localAt(eve, 23));
      const key = google.addCalendar("a@x.org", { id: "team" });
      google.eventsByCalendar.set(key, [
        providerEvent("late", localAt(day, 23, 30), localAt(day, 23, 50)),
        providerEvent("morning", localAt(day, 9), localAt(day, 10)),
        providerEvent("next", localAt(day, 0, 15, 1), localAt(day, 1, 0, 1)),
      ]);
      configs.addCalendar(key);
      expect(manager.events.map((e) => e.id)).toEqual(["morning", "late"]);
      expect(manager.isShowingTomorrow).toBe(true);
      expect(log.texts()).toContain("📅 fetchEvents: 2 total, 0 upcoming/ongoing today");
      const call = google.refreshCalls.at(-1)!;
      expect([call.from.getTime(), call.to.getTime()]).toEqual([localAt(eve, 0).getTime(), localAt(eve, 0, 0, 2).getTime()]);
    });

    it("at 10:00 on the change day lists what is left of it", () => {
      const { configs, google, manager } = setup(localAt(day, 10));
      const key = google.addCalendar("a@x.org", { id: "team" });
      google.eventsByCalendar.set(key, [
        providerEvent("past", localAt(day, 9), localAt(day, 9, 30)),
        providerEvent("running", localAt(day, 9, 30), localAt(day, 10, 30)),
        providerEvent("afternoon", localAt(day, 14), localAt(day, 15)),
        providerEvent("tomorrow", localAt(day, 0, 0, 1), localAt(day, 1, 0, 1)),
      ]);
      configs.addCalendar(key);
      expect(manager.events.map((e) => e.id)).toEqual(["running", "afternoon"]);
      expect(manager.isShowingTomorrow).toBe(false);
    });

    it("switched on at 09:41:27, the sample events start on whole local minutes", () => {
      const { configs, manager } = setup(localAt(day, 9, 41, 0, 27));
      configs.addCalendar("mock-personal");
      manager.setUseMockEvents(true);
      expect(manager.events.map((e) => `${e.title} ${clock(e.startDate)}-${clock(e.endDate)}`)).toEqual([
        "Daily Standup 09:44-09:59",
        "Design Review — Q1 Launch 10:26-11:26",
        "1:1 with Teammate 11:41-12:11",
        "Dentist Appointment 12:41-13:41",
        "Yoga Class 14:41-15:41",
      ]);
    });
  },
);
