// The reminder planner: a pure function from the event list and the current plan to the timer
// actions that bring the plan up to date.

export interface PlannableEvent {
  id: string;
  calendarId: string;
  startDate: Date;
  endDate: Date;
  isAllDay: boolean;
}

/** What a planned timer was worked out from. */
export interface PlannedTimer {
  /** The event's start when its timer was planned. */
  startDate: Date;
  /** The calendar's lead times then; null for a snooze, whose time the user chose. */
  reminderTimes: readonly number[] | null;
}

export interface PlanInput {
  events: readonly PlannableEvent[];
  now: Date;
  /** Ids of events that have a planned timer (test reminders never appear here). */
  scheduledEventIds: ReadonlySet<string>;
  /** What the planned timer of an id in `scheduledEventIds` was worked out from; nothing when unknown. */
  plannedFor: (eventId: string) => PlannedTimer | undefined;
  /** Ids of events that carry a shown mark. */
  shownReminders: ReadonlySet<string>;
  /** Lead times in minutes for a calendar. */
  reminderTimes: (calendarId: string) => readonly number[];
}

export type PlanAction =
  | { kind: "cancelStale"; eventId: string }
  | { kind: "cancelAllDay"; eventId: string }
  /** The event moved, or its calendar's lead times changed, since its timer was planned; a "schedule" may follow. */
  | { kind: "cancelChanged"; eventId: string }
  | { kind: "schedule"; eventId: string; fireDate: Date };

/** An event whose lead times have all passed, but which is still running, reminds this much later. */
export const LATE_FIRE_DELAY_MS = 3_000;
const MINUTE_MS = 60_000;
/** The largest distance from the epoch that a `Date` can hold. */
const MAX_TIME_MS = 8.64e15;

function isValidTime(ms: number): boolean {
  return Math.abs(ms) <= MAX_TIME_MS;
}

/** The same lead times, in any order. */
function sameLeadTimes(a: readonly number[], b: readonly number[]): boolean {
  if (a === b) return true;
  const left = new Set(a);
  const right = new Set(b);
  return left.size === right.size && [...left].every((lead) => right.has(lead));
}

function plannedTimerChanged(planned: PlannedTimer, event: PlannableEvent, leads: readonly number[]): boolean {
  if (planned.startDate.getTime() !== event.startDate.getTime()) return true;
  return planned.reminderTimes !== null && !sameLeadTimes(planned.reminderTimes, leads);
}

function planActions(input: PlanInput): PlanAction[] {
  const { now, scheduledEventIds, shownReminders } = input;
  const nowMs = now.getTime();
  const actions: PlanAction[] = [];

  const unique: PlannableEvent[] = [];
  const present = new Set<string>();
  for (const event of input.events) {
    if (present.has(event.id)) continue;
    present.add(event.id);
    unique.push(event);
  }

  for (const id of scheduledEventIds) {
    if (!present.has(id)) actions.push({ kind: "cancelStale", eventId: id });
  }

  for (const event of unique) {
    if (event.isAllDay) {
      if (scheduledEventIds.has(event.id)) actions.push({ kind: "cancelAllDay", eventId: event.id });
      continue;
    }
    if (shownReminders.has(event.id)) continue;
    const leads = input.reminderTimes(event.calendarId);

    // A planned timer stands until it fires or the event leaves the list, unless what it was
    // worked out from has changed: then it goes, and the event is planned as if for the first time.
    if (scheduledEventIds.has(event.id)) {
      const planned = input.plannedFor(event.id);
      if (!planned || !plannedTimerChanged(planned, event, leads)) continue;
      actions.push({ kind: "cancelChanged", eventId: event.id });
    }

    // The largest lead time whose fire time is still strictly ahead: the same choice as trying
    // the lead times from the largest down, without sorting a copy for every event. A lead time
    // whose fire time no date can hold counts as no lead time at all.
    const startMs = event.startDate.getTime();
    let fireMs: number | undefined;
    let usable = 0;
    for (const lead of leads) {
      const candidate = startMs - lead * MINUTE_MS;
      if (!isValidTime(candidate)) continue;
      usable++;
      if (candidate > nowMs && (fireMs === undefined || candidate < fireMs)) fireMs = candidate;
    }
    if (usable === 0) continue;
    if (fireMs === undefined && event.endDate.getTime() > nowMs) fireMs = nowMs + LATE_FIRE_DELAY_MS;
    if (fireMs !== undefined) actions.push({ kind: "schedule", eventId: event.id, fireDate: new Date(fireMs) });
  }
  return actions;
}

export const ReminderPlanner = { planActions };
