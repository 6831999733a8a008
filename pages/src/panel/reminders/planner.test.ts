import { describe, expect, it } from "vitest";
import { seededRandom } from "../testing/random";
import { type PlanAction, type PlannableEvent, type PlannedTimer, ReminderPlanner } from "./planner";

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
  options: { leads?: number[]; scheduled?: string[]; planned?: Record<string, PlannedTimer>; shown?: string[] } = {},
): PlanAction[] {
  const planned = options.planned ?? {};
  return ReminderPlanner.planActions({
    events,
    now: new Date(nowMs),
    scheduledEventIds: new Set([...(options.scheduled ?? []), ...Object.keys(planned)]),
    plannedFor: (id) => planned[id],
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
      plannedFor: () => undefined,
      shownReminders: new Set(),
      reminderTimes: (id) => (id === "ten" ? [10] : []),
    });
    expect(actions).toEqual([schedule("a", START - 10 * MIN)]);
  });
});

describe("ReminderPlanner.planActions for a timer planned before its event changed", () => {
  const cancel: PlanAction = { kind: "cancelChanged", eventId: "e" };
  const from = (startMs: number, reminderTimes: number[] | null): PlannedTimer => ({ startDate: new Date(startMs), reminderTimes });
  const HOUR = 60 * MIN;
  const cases: { name: string; now: number; startMs: number; leads: number[]; planned: PlannedTimer; want: PlanAction[] }[] = [
    {
      name: "tomorrow's 09:00 moved to 11:00: planned again for 10:55",
      now: START - 20 * HOUR,
      startMs: START + 2 * HOUR,
      leads: [5],
      planned: from(START, [5]),
      want: [cancel, schedule("e", START + 2 * HOUR - 5 * MIN)],
    },
    {
      name: "moved earlier, to a start already passed: the late reminder",
      now: START - 10 * MIN,
      startMs: START - 20 * MIN,
      leads: [5],
      planned: from(START, [5]),
      want: [cancel, schedule("e", START - 10 * MIN + 3000)],
    },
    {
      name: "moved to a time already over: only the cancel",
      now: START,
      startMs: START - 2 * HOUR,
      leads: [5],
      planned: from(START, [5]),
      want: [cancel],
    },
    {
      name: "lead times changed from 5 to 15 minutes",
      now: START - HOUR,
      startMs: START,
      leads: [15],
      planned: from(START, [5]),
      want: [cancel, schedule("e", START - 15 * MIN)],
    },
    {
      name: "lead times emptied: only the cancel",
      now: START - HOUR,
      startMs: START,
      leads: [],
      planned: from(START, [5]),
      want: [cancel],
    },
    {
      name: "the same lead times in another order",
      now: START - HOUR,
      startMs: START,
      leads: [5, 10],
      planned: from(START, [10, 5]),
      want: [],
    },
    { name: "nothing changed", now: START - HOUR, startMs: START, leads: [5], planned: from(START, [5]), want: [] },
    {
      name: "a snooze stays when the lead times change",
      now: START + 2 * MIN,
      startMs: START,
      leads: [15],
      planned: from(START, null),
      want: [],
    },
    {
      name: "a snooze goes when the meeting moves",
      now: START + 2 * MIN,
      startMs: START + HOUR,
      leads: [5],
      planned: from(START, null),
      want: [cancel, schedule("e", START + 55 * MIN)],
    },
  ];
  it.each(cases)("$name", ({ now, startMs, leads, planned, want }) => {
    expect(plan([event("e", startMs)], now, { leads, planned: { e: planned } })).toEqual(want);
  });

  it("leaves a planned timer alone when only the end changed, or when what it came from is unknown", () => {
    expect(plan([event("e", START, 90)], START - HOUR, { leads: [5], planned: { e: from(START, [5]) } })).toEqual([]);
    expect(plan([event("e", START + HOUR)], START - HOUR, { leads: [5], scheduled: ["e"] })).toEqual([]);
  });

  it("cancels before planning anew, and never plans a shown or all-day event again", () => {
    const moved = { e: from(START, [5]) };
    expect(plan([event("e", START + HOUR)], START - HOUR, { leads: [5], planned: moved, shown: ["e"] })).toEqual([]);
    expect(plan([event("e", START + HOUR, 30, { isAllDay: true })], START - HOUR, { leads: [5], planned: moved })).toEqual([
      { kind: "cancelAllDay", eventId: "e" },
    ]);
  });
});

describe("ReminderPlanner.planActions with lead times no date can hold", () => {
  it.each<[string, number[], PlanAction[]]>([
    ["a lead time of minus 10^15 minutes: no reminder at all", [-1e15], []],
    ["a lead time of 10^15 minutes: no reminder at all", [1e15], []],
    ["infinite and not-a-number lead times: none either", [Infinity, Number.NaN], []],
    ["beside a sound lead time: that one counts", [-1e15, 5], [schedule("e", START - 5 * MIN)]],
    ["beside a passed lead time: the late reminder", [-1e15, 30], [schedule("e", START - 10 * MIN + 3000)]],
  ])("%s", (_name, leads, want) => {
    const actions = plan([event("e")], START - 10 * MIN, { leads });
    expect(actions).toEqual(want);
    for (const a of actions) if (a.kind === "schedule") expect(Number.isNaN(a.fireDate.getTime())).toBe(false);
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
    // Some timers were planned from what the event still is, some from an earlier start or other
    // lead times, some by a snooze, and of some nothing is known.
    const planned = new Map<string, PlannedTimer>();
    for (const id of scheduled) {
      const e = events.find((candidate) => candidate.id === id);
      const choice = r.int(0, 3);
      if (choice === 3) continue;
      const startDate = e && choice !== 1 ? e.startDate : new Date(NOW + r.int(-180, 180) * MIN);
      const current = e ? (leads.get(e.calendarId) ?? [0]) : [0];
      planned.set(id, { startDate, reminderTimes: choice === 2 ? null : r.chance(0.5) ? current : [r.pick([0, 1, 5, 10])] });
    }
    const shown = new Set(ids.filter(() => r.chance(0.2)));
    return {
      events,
      now: new Date(NOW),
      scheduledEventIds: scheduled,
      plannedFor: (id: string) => planned.get(id),
      planned,
      shownReminders: shown,
      reminderTimes: (id: string) => leads.get(id) ?? [0],
    };
  }

  /** What the plan of one seeded list breaks, in words; nothing when it holds. */
  function broken(seed: number): string[] {
    const input = randomInput(seed);
    const actions = ReminderPlanner.planActions(input);
    const firstById = new Map<string, PlannableEvent>();
    for (const e of input.events) if (!firstById.has(e.id)) firstById.set(e.id, e);
    const faults: string[] = [];
    const holds = (condition: boolean, what: string, id: string) => {
      if (!condition) faults.push(`seed ${seed}, ${id}: ${what}`);
    };

    const scheduledIds = actions.filter((a) => a.kind === "schedule").map((a) => a.eventId);
    holds(new Set(scheduledIds).size === scheduledIds.length, "an event planned twice", scheduledIds.join());
    const cancelledAsChanged = new Set<string>();
    for (const a of actions) {
      const first = firstById.get(a.eventId);
      const id = a.eventId;
      if (a.kind === "schedule") {
        holds(a.fireDate.getTime() > NOW, "planned at or before now", id);
        holds(first !== undefined && first.endDate.getTime() > NOW && !first.isAllDay, "planned though absent, over or all-day", id);
        holds(!input.shownReminders.has(id), "planned though shown", id);
        // Planned only when nothing was, or right after its changed plan was cancelled.
        holds(!input.scheduledEventIds.has(id) || cancelledAsChanged.has(id), "planned over a standing timer", id);
      } else if (a.kind === "cancelChanged") {
        cancelledAsChanged.add(id);
        const was = input.planned.get(id);
        holds(was !== undefined && first !== undefined && !first.isAllDay, "changed though unknown, absent or all-day", id);
        holds(!input.shownReminders.has(id), "changed though shown", id);
        if (!was || !first) continue;
        const leadsNow = input.reminderTimes(first.calendarId);
        const sameLeads =
          was.reminderTimes === null ||
          (new Set(was.reminderTimes).size === new Set(leadsNow).size && was.reminderTimes.every((l) => leadsNow.includes(l)));
        holds(was.startDate.getTime() !== first.startDate.getTime() || !sameLeads, "cancelled though nothing changed", id);
      } else if (a.kind === "cancelStale") {
        holds(first === undefined && input.scheduledEventIds.has(id), "stale though listed or not planned", id);
      } else {
        holds(first?.isAllDay === true, "cancelled as all-day though it is not", id);
      }
    }

    // Applying the plan and planning again at the same instant changes nothing more.
    const planned = new Set(input.scheduledEventIds);
    const from = new Map(input.planned);
    for (const a of actions) {
      if (a.kind === "schedule") {
        planned.add(a.eventId);
        const first = firstById.get(a.eventId)!;
        from.set(a.eventId, { startDate: first.startDate, reminderTimes: input.reminderTimes(first.calendarId) });
      } else {
        planned.delete(a.eventId);
        from.delete(a.eventId);
      }
    }
    const again = ReminderPlanner.planActions({ ...input, scheduledEventIds: planned, plannedFor: (id) => from.get(id) });
    holds(again.length === 0, `planning again gives ${JSON.stringify(again)}`, "*");
    return faults;
  }

  it("holds the plan's invariants for 500 seeded lists", () => {
    const faults: string[] = [];
    for (let seed = 1; seed <= 500; seed++) faults.push(...broken(seed));
    expect(faults).toEqual([]);
  });
});
