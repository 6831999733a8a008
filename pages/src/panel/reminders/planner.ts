// The reminder planner: a pure function from the event list and the current plan to the timer
// actions that bring the plan up to date.

export interface PlannableEvent {
  id: string;
  calendarId: string;
  startDate: Date;
  endDate: Date;
  isAllDay: boolean;
}

export interface PlanInput {
  events: readonly PlannableEvent[];
  now: Date;
  /** Ids of events that have a planned timer (test reminders never appear here). */
  scheduledEventIds: ReadonlySet<string>;
  /** Ids of events that carry a shown mark. */
  shownReminders: ReadonlySet<string>;
  /** Lead times in minutes for a calendar. */
  reminderTimes: (calendarId: string) => readonly number[];
}

export type PlanAction =
  | { kind: "cancelStale"; eventId: string }
  | { kind: "cancelAllDay"; eventId: string }
  | { kind: "schedule"; eventId: string; fireDate: Date };

/** An event whose lead times have all passed, but which is still running, reminds this much later. */
export const LATE_FIRE_DELAY_MS = 3_000;
const MINUTE_MS = 60_000;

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
    // A planned timer stands until it fires or the event leaves the list.
    if (shownReminders.has(event.id) || scheduledEventIds.has(event.id)) continue;

    const leads = input.reminderTimes(event.calendarId);
    if (leads.length === 0) continue;

    // The largest lead time whose fire time is still strictly ahead: the same choice as trying
    // the lead times from the largest down, without sorting a copy for every event.
    const startMs = event.startDate.getTime();
    let fireMs: number | undefined;
    for (const lead of leads) {
      const candidate = startMs - lead * MINUTE_MS;
      if (candidate > nowMs && (fireMs === undefined || candidate < fireMs)) fireMs = candidate;
    }
    if (fireMs === undefined && event.endDate.getTime() > nowMs) fireMs = nowMs + LATE_FIRE_DELAY_MS;
    if (fireMs !== undefined) actions.push({ kind: "schedule", eventId: event.id, fireDate: new Date(fireMs) });
  }
  return actions;
}

export const ReminderPlanner = { planActions };
