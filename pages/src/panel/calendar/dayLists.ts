// The day lists of the events store. Days are local calendar days, so the day of a
// daylight-saving change is 23 or 25 hours long.

interface Timed {
  startDate: Date;
  endDate: Date;
}

export interface LocalDays {
  /** Local midnight of the day that holds `now`. */
  today: Date;
  /** Local midnight of the next calendar day. */
  tomorrow: Date;
  /** Local midnight two calendar days after `today`. */
  dayAfter: Date;
}

/** The starts of today, tomorrow and the day after, by the local calendar. */
export function localDays(now: Date): LocalDays {
  const y = now.getFullYear();
  const m = now.getMonth();
  const d = now.getDate();
  return { today: new Date(y, m, d), tomorrow: new Date(y, m, d + 1), dayAfter: new Date(y, m, d + 2) };
}

function byStart<T extends Timed>(events: T[]): T[] {
  // Array.prototype.sort is stable, so equal starts keep their incoming order.
  return events.sort((a, b) => a.startDate.getTime() - b.startDate.getTime());
}

/** Events that have not ended at `now` and start before tomorrow, earliest first. */
export function todayEvents<T extends Timed>(events: readonly T[], now: Date, startOfTomorrow: Date): T[] {
  const n = now.getTime();
  const t = startOfTomorrow.getTime();
  return byStart(events.filter((e) => e.endDate.getTime() > n && e.startDate.getTime() < t));
}

/** Events that start on the day beginning at `startOfTomorrow`, earliest first. */
export function tomorrowEvents<T extends Timed>(events: readonly T[], startOfTomorrow: Date, startOfDayAfter: Date): T[] {
  const t = startOfTomorrow.getTime();
  const a = startOfDayAfter.getTime();
  return byStart(events.filter((e) => e.startDate.getTime() >= t && e.startDate.getTime() < a));
}

export const DayLists = { todayEvents, tomorrowEvents };

interface Listed extends Timed {
  id: string;
  calendarId: string;
}

export interface DayListSelection<T> {
  /** Every active event that touches today or tomorrow, first record of each id. */
  window: T[];
  /** Today's events that have not ended; when there are none, tomorrow's. */
  events: T[];
  /** Every event of `window` that has not ended, earliest first, whichever day `events` shows. */
  upcoming: T[];
  isShowingTomorrow: boolean;
  /** How many of `window` are today's and not yet over. */
  todayCount: number;
}

/** Picks the panel's day list from every known event, by the local calendar around `now`. */
export function selectDayList<T extends Listed>(all: readonly T[], activeCalendarIds: ReadonlySet<string>, now: Date): DayListSelection<T> {
  const { today, tomorrow, dayAfter } = localDays(now);
  const from = today.getTime();
  const to = dayAfter.getTime();
  const seen = new Set<string>();
  const window: T[] = [];
  for (const event of all) {
    if (!activeCalendarIds.has(event.calendarId)) continue;
    if (event.startDate.getTime() >= to || event.endDate.getTime() <= from) continue;
    if (seen.has(event.id)) continue;
    seen.add(event.id);
    window.push(event);
  }
  const upcoming = todayEvents(window, now, dayAfter);
  const todays = todayEvents(window, now, tomorrow);
  if (todays.length > 0) return { window, events: todays, upcoming, isShowingTomorrow: false, todayCount: todays.length };
  const tomorrows = tomorrowEvents(window, tomorrow, dayAfter);
  return { window, events: tomorrows, upcoming, isShowingTomorrow: tomorrows.length > 0, todayCount: 0 };
}
