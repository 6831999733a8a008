// Figures for the panel's hot paths over a large account: 5,000 events across 50 calendars.
// `npm run bench` prints them; nothing passes or fails on speed.
import { bench, describe } from "vitest";
import { defaultCalendarConfig } from "../calendar/calendarConfig";
import { CalendarConfigManager } from "../calendar/calendarConfigManager";
import type { Logger } from "../storeDeps";
import { EventManager } from "../calendar/eventManager";
import { ReminderPlanner } from "../reminders/planner";
import { seededRandom } from "../testing/random";
import { FakeGoogleStore, FakeMicrosoftStore, FakeStorage, providerEvent } from "../testing/fakes";

const CALENDARS = 50;
const EVENTS = 5_000;
const NOW = Date.now();
const silent: Logger = { log: () => undefined, warn: () => undefined, error: () => undefined, debug: () => undefined };

const random = seededRandom(42);
const google = new FakeGoogleStore();
const microsoft = new FakeMicrosoftStore();
const keys: string[] = [];
for (let c = 0; c < CALENDARS; c++) {
  keys.push(
    c % 2 === 0
      ? google.addCalendar(`user${c % 5}@example.org`, { id: `cal-${c}`, summary: `Calendar ${c}`, backgroundColor: "#336699" })
      : microsoft.addCalendar(`account-${c % 5}`, `user${c % 5}@corp.example`, {
          id: `cal-${c}`,
          name: `Calendar ${c}`,
          color: "lightBlue",
        }),
  );
}
for (let i = 0; i < EVENTS; i++) {
  const key = keys[i % CALENDARS]!;
  const start = NOW + random.int(-36, 60) * 3_600_000 + random.int(0, 59) * 60_000;
  const event = providerEvent(`${key}:event-${i}`, new Date(start), new Date(start + random.pick([15, 30, 60]) * 60_000), {
    location: random.chance(0.3) ? "Room 12, https://acme.zoom.us/j/123456789" : null,
    notes: random.chance(0.3) ? "Agenda\nJoin at https://meet.google.com/abc-defg-hij" : null,
    isAllDay: random.chance(0.05),
  });
  const source = key.startsWith("google:") ? google : microsoft;
  source.eventsByCalendar.set(key, [...(source.eventsByCalendar.get(key) ?? []), event]);
}

const storage = new FakeStorage({
  calendarConfigs: keys.map((k, i) => ({ ...defaultCalendarConfig(k), reminderTimes: i % 3 === 0 ? [10, 5, 0] : [0] })),
});
const configs = new CalendarConfigManager({ storage, log: silent });
const events = new EventManager({
  configs,
  google,
  microsoft,
  storage,
  log: silent,
  clock: { now: () => NOW },
  timers: { setInterval: () => undefined, setTimeout: () => undefined },
});
const active = configs.activeCalendarIds;
const all = events.allEvents(active);
const reminderTimes = (id: string) => configs.configFor(id)?.reminderTimes ?? [0];
const nothingPlanned = () => undefined;
const planned = new Set(
  ReminderPlanner.planActions({
    events: all,
    now: new Date(NOW),
    scheduledEventIds: new Set(),
    plannedFor: nothingPlanned,
    shownReminders: new Set(),
    reminderTimes,
  }).map((a) => a.eventId),
);
// Each planned timer as it was worked out, so the pass compares every one and changes nothing.
const plannedFrom = new Map(all.map((e) => [e.id, { startDate: e.startDate, reminderTimes: reminderTimes(e.calendarId) }]));

describe(`${EVENTS} events across ${CALENDARS} calendars`, () => {
  bench("planActions, nothing planned yet", () => {
    ReminderPlanner.planActions({
      events: all,
      now: new Date(NOW),
      scheduledEventIds: new Set(),
      plannedFor: nothingPlanned,
      shownReminders: new Set(),
      reminderTimes,
    });
  });

  bench("planActions, every event already planned (the 30-second pass)", () => {
    ReminderPlanner.planActions({
      events: all,
      now: new Date(NOW),
      scheduledEventIds: planned,
      plannedFor: (id) => plannedFrom.get(id),
      shownReminders: new Set(),
      reminderTimes,
    });
  });

  bench("fetchEvents (calendar list, mapping with link search, day lists)", () => {
    events.fetchEvents();
  });
});
