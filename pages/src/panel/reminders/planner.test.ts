import { describe, expect, it } from "vitest";
import { seededRandom } from "../testing/random";
import { type PlanAction, type PlannableEvent, ReminderPlanner } from "./planner";

const MIN = 60_000;
const START = Date.UTC(2026, 2, 10, 15, 0, 0);

function event(id: string, startMs = START, lengthMin = 30, extra: Partial<PlannableEvent> = {}): PlannableEvent {
  return {
    id,
    calendarId: "cal",
    startDate: new Date(startMs),
    endDate: new Date(startMs + lengthMin * MIN),
    isAllDay: false,
    ...extra,
  };
}

function plan(
  events: PlannableEvent[],
  nowMs: number,
  options: { leads?: number[]; scheduled?: string[]; shown?: string[] } = {},
): PlanAction[] {
  return ReminderPlanner.planActions({
    events,
    now: new Date(nowMs),
    scheduledEventIds: new Set(options.scheduled ?? []),
    shownReminders: new Set(options.shown ?? []),
    reminderTimes: () => options.leads ?? [0],
  });
}

const schedule = (id: string, ms: number): PlanAction => ({ kind: "schedule", eventId: id, fireDate: new Date(ms) });

describe("ReminderPlanner.planActions", () => {
  const cases: { name: string; now: number; leads: number[]; want: PlanAction[] }[] = [
    {
      name: "seven minutes before: the next lead still ahead",
      now: START - 7 * MIN,
      leads: [10, 5, 0],
      want: [schedule("e", START - 5 * MIN)],
    },
    { name: "three minutes before: at the start", now: START - 3 * MIN, leads: [10, 5, 0], want: [schedule("e", START)] },
    { name: "lead order does not matter", now: START - 7 * MIN, leads: [0, 10, 5], want: [schedule("e", START - 5 * MIN)] },
    {
      name: "after the start while running: three seconds from now",
      now: START + 2 * MIN,
      leads: [10, 5, 0],
      want: [schedule("e", START + 2 * MIN + 3000)],
    },
    { name: "at the end: nothing", now: START + 30 * MIN, leads: [10, 5, 0], want: [] },
    { name: "after the end: nothing", now: START + 31 * MIN, leads: [10, 5, 0], want: [] },
    { name: "no lead times: no reminder even while running", now: START + 2 * MIN, leads: [], want: [] },
    { name: "no lead times before the start: none either", now: START - 20 * MIN, leads: [], want: [] },
    { name: "a fire time exactly at now is not taken", now: START - 5 * MIN, leads: [5, 0], want: [schedule("e", START)] },
    { name: "the only lead exactly at now: late fire", now: START, leads: [0], want: [schedule("e", START + 3000)] },
  ];
  it.each(cases)("$name", ({ now, leads, want }) => {
    expect(plan([event("e")], now, { leads })).toEqual(want);
  });

  it("never reminds all-day events and cancels a timer planned for one", () => {
    const allDay = event("a", START, 24 * 60, { isAllDay: true });
    expect(plan([allDay], START - 60 * MIN)).toEqual([]);
    expect(plan([allDay], START - 60 * MIN, { scheduled: ["a"] })).toEqual([{ kind: "cancelAllDay", eventId: "a" }]);
  });

  it("keeps the first record of a duplicate id, for planning and for all-day", () => {
    const first = event("d", START);
    const second = event("d", START + 60 * MIN);
    expect(plan([first, second], START - 10 * MIN)).toEqual([schedule("d", START)]);
    const allDayLater = event("d", START, 30, { isAllDay: true });
    expect(plan([first, allDayLater], START - 10 * MIN, { scheduled: ["d"] })).toEqual([]);
  });

  it("skips events that are shown or already planned", () => {
    expect(plan([event("s")], START - 10 * MIN, { shown: ["s"] })).toEqual([]);
    expect(plan([event("p")], START - 10 * MIN, { scheduled: ["p"] })).toEqual([]);
  });

  it("cancels planned timers of events that left the list, in plan order, before anything else", () => {
    const actions = plan([event("kept"), event("new")], START - 10 * MIN, { scheduled: ["gone2", "kept", "gone1"] });
    expect(actions).toEqual([{ kind: "cancelStale", eventId: "gone2" }, { kind: "cancelStale", eventId: "gone1" }, schedule("new", START)]);
  });

  it("asks each event's calendar for its lead times", () => {
    const actions = ReminderPlanner.planActions({
      events: [event("a", START, 30, { calendarId: "ten" }), event("b", START, 30, { calendarId: "none" })],
      now: new Date(START - 60 * MIN),
      scheduledEventIds: new Set(),
      shownReminders: new Set(),
      reminderTimes: (id) => (id === "ten" ? [10] : []),
    });
    expect(actions).toEqual([schedule("a", START - 10 * MIN)]);
  });
});

describe("ReminderPlanner.planActions over random event lists", () => {
  const NOW = START;
  const ids = Array.from({ length: 30 }, (_, i) => `ev-${i}`);

  function randomInput(seed: number) {
    const r = seededRandom(seed);
    const events = Array.from({ length: r.int(0, 40) }, () =>
      event(r.pick(ids), NOW + r.int(-180, 180) * MIN + r.int(-30, 30) * 1000, r.int(0, 120), {
        calendarId: `cal-${r.int(0, 3)}`,
        isAllDay: r.chance(0.1),
      }),
    );
    const leads = new Map(
      [0, 1, 2, 3].map((c) => [`cal-${c}`, Array.from({ length: r.int(0, 4) }, () => r.pick([0, 1, 5, 10, 15, 30, 60]))]),
    );
    const scheduled = new Set(ids.filter(() => r.chance(0.2)));
    const shown = new Set(ids.filter(() => r.chance(0.2)));
    return {
      events,
      now: new Date(NOW),
      scheduledEventIds: scheduled,
      shownReminders: shown,
      reminderTimes: (id: string) => leads.get(id) ?? [0],
    };
  }

  function check(seed: number) {
    const input = randomInput(seed);
    const actions = ReminderPlanner.planActions(input);
    const firstById = new Map<string, PlannableEvent>();
    for (const e of input.events) if (!firstById.has(e.id)) firstById.set(e.id, e);

    const scheduledIds = actions.filter((a) => a.kind === "schedule").map((a) => a.eventId);
    expect(new Set(scheduledIds).size).toBe(scheduledIds.length);
    for (const a of actions) {
      const first = firstById.get(a.eventId);
      if (a.kind === "schedule") {
        expect(a.fireDate.getTime()).toBeGreaterThan(NOW);
        expect(first).toBeDefined();
        expect(first!.endDate.getTime()).toBeGreaterThan(NOW);
        expect(first!.isAllDay).toBe(false);
        expect(input.shownReminders.has(a.eventId)).toBe(false);
        expect(input.scheduledEventIds.has(a.eventId)).toBe(false);
      } else if (a.kind === "cancelStale") {
        expect(first).toBeUndefined();
        expect(input.scheduledEventIds.has(a.eventId)).toBe(true);
      } else {
        expect(first?.isAllDay).toBe(true);
      }
    }

    // Applying the plan and planning again at the same instant changes nothing more.
    const planned = new Set(input.scheduledEventIds);
    for (const a of actions) {
      if (a.kind === "schedule") planned.add(a.eventId);
      else planned.delete(a.eventId);
    }
    expect(ReminderPlanner.planActions({ ...input, scheduledEventIds: planned })).toEqual([]);
  }

  it("holds the plan's invariants for 500 seeded lists", () => {
    for (let seed = 1; seed <= 500; seed++) {
      try {
        check(seed);
      } catch (error) {
        throw new Error(`seed ${seed}: ${(error as Error).message}`);
      }
    }
  });
});
