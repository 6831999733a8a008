// Sample calendars and events: what the panel shows on request while no account is connected.

import type { CalendarEvent, CalendarInfo } from "./types";

export const SAMPLE_ACCOUNT_NAME = "Sample events";
export const SAMPLE_WORK_ID = "mock-work";
export const SAMPLE_PERSONAL_ID = "mock-personal";

export const sampleCalendars: readonly CalendarInfo[] = Object.freeze([
  Object.freeze({ id: SAMPLE_WORK_ID, title: "Work", color: "#0a84ff", accountName: SAMPLE_ACCOUNT_NAME }),
  Object.freeze({ id: SAMPLE_PERSONAL_ID, title: "Personal", color: "#30d158", accountName: SAMPLE_ACCOUNT_NAME }),
]);

interface SampleTemplate {
  idPrefix: string;
  title: string;
  calendar: CalendarInfo;
  offsetMinutes: number;
  lengthMinutes: number;
  location?: string;
  meetingLink?: string;
}

const [WORK, PERSONAL] = sampleCalendars as [CalendarInfo, CalendarInfo];

const TEMPLATES: readonly SampleTemplate[] = [
  {
    idPrefix: "mock-standup-",
    title: "Daily Standup",
    calendar: WORK,
    offsetMinutes: 3,
    lengthMinutes: 15,
    meetingLink: "https://meet.google.com/abc-defg-hij",
  },
  {
    idPrefix: "mock-design-",
    title: "Design Review — Q1 Launch",
    calendar: WORK,
    offsetMinutes: 45,
    lengthMinutes: 60,
    meetingLink: "https://zoom.us/j/987654321",
  },
  {
    idPrefix: "mock-1on1-",
    title: "1:1 with Teammate",
    calendar: WORK,
    offsetMinutes: 120,
    lengthMinutes: 30,
    meetingLink: "https://teams.microsoft.com/l/meetup-join/abc",
  },
  {
    idPrefix: "mock-dentist-",
    title: "Dentist Appointment",
    calendar: PERSONAL,
    offsetMinutes: 180,
    lengthMinutes: 60,
    location: "Smile Dental Clinic",
  },
  {
    idPrefix: "mock-yoga-",
    title: "Yoga Class",
    calendar: PERSONAL,
    offsetMinutes: 300,
    lengthMinutes: 60,
    location: "Studio B — Downtown",
  },
];

const MINUTE_MS = 60_000;

/**
 * The five sample events around `anchor`. Their ids carry the anchor in milliseconds, so every
 * switch-on makes new ids and no earlier reminder mark applies to them.
 */
export function sampleEvents(anchor: Date): CalendarEvent[] {
  const anchorMs = anchor.getTime();
  return TEMPLATES.map((t) => {
    const start = new Date(anchorMs + t.offsetMinutes * MINUTE_MS);
    start.setSeconds(0, 0);
    return {
      id: t.idPrefix + String(anchorMs),
      title: t.title,
      startDate: start,
      endDate: new Date(start.getTime() + t.lengthMinutes * MINUTE_MS),
      location: t.location ?? null,
      notes: null,
      meetingLink: t.meetingLink ?? null,
      calendar: t.calendar.title,
      calendarId: t.calendar.id,
      calendarColor: t.calendar.color,
      isAllDay: false,
    };
  });
}

export interface SampleReconcile {
  turnOff: boolean;
  markAutoOffDone: boolean;
}

/** When sample events give way to a real account, and where the settings view offers them. */
export const SampleEventsPolicy = {
  reconcile(hasRealAccount: boolean, isOn: boolean, autoOffDone: boolean): SampleReconcile {
    if (!hasRealAccount || autoOffDone) return { turnOff: false, markAutoOffDone: false };
    return { turnOff: isOn, markAutoOffDone: true };
  },
  showsSourceRow(hasRealAccount: boolean): boolean {
    return !hasRealAccount;
  },
  showsDemoToggle(hasRealAccount: boolean): boolean {
    return hasRealAccount;
  },
};
