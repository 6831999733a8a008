// Small builders for test events.

import type { CalendarEvent } from "../calendar/types";

export function calendarEvent(id: string, startDate: Date, endDate: Date, extra: Partial<CalendarEvent> = {}): CalendarEvent {
  return {
    id,
    title: id,
    startDate,
    endDate,
    location: null,
    notes: null,
    meetingLink: null,
    calendar: "Work",
    calendarId: "cal",
    calendarColor: "#0a84ff",
    isAllDay: false,
    ...extra,
  };
}

/** The local wall-clock time `hours:minutes` on `day`, `dayOffset` calendar days later. */
export function localAt(day: Date, hours: number, minutes = 0, dayOffset = 0, seconds = 0): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate() + dayOffset, hours, minutes, seconds);
}

const HOUR_MS = 3_600_000;

/** The local days of `year` that are not 24 hours long: the zone's daylight-saving changes. */
export function daylightSavingDays(year: number): Date[] {
  const days: Date[] = [];
  for (let d = new Date(year, 0, 1); d.getFullYear() === year; d = new Date(year, d.getMonth(), d.getDate() + 1)) {
    const next = new Date(year, d.getMonth(), d.getDate() + 1);
    if (next.getTime() - d.getTime() !== 24 * HOUR_MS) days.push(d);
  }
  return days;
}
