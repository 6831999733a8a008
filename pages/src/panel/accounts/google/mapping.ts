// Google events into the events store's records: RFC 3339 times, all-day dates and the meeting link.

import { localMidnight, type ProviderEvent } from "../types";
import type { GoogleEvent } from "./decoders";

const TIMED = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(Z|[+-]\d{2}:\d{2})$/;

/** Milliseconds since the epoch, from an RFC 3339 time with a zone; null when it does not read. */
export function parseGoogleDateTime(text: string): number | null {
  const m = TIMED.exec(text);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number) as [number, number, number, number, number, number];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return null;
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, m[7] ? Math.round(Number(`0.${m[7]}`) * 1000) : 0);
  let ms = date.getTime();
  const zone = m[8]!;
  if (zone !== "Z") {
    const offset = (Number(zone.slice(1, 3)) * 60 + Number(zone.slice(4, 6))) * 60_000;
    ms += zone.startsWith("+") ? -offset : offset;
  }
  return Number.isFinite(ms) ? ms : null;
}

export function parseGoogleDate(text: string): Date | null {
  const numbers = text
    .split("-")
    .filter((piece) => /^[+-]?\d+$/.test(piece))
    .map(Number);
  if (numbers.length !== 3) return null;
  return localMidnight(numbers[0]!, numbers[1]!, numbers[2]!);
}

/** The calendar's own attendee entry says it declined; an organiser's own event always stays. */
function declinedBySelf(event: GoogleEvent): boolean {
  return event.attendees?.some((a) => a.self === true && a.organizer !== true && a.responseStatus === "declined") ?? false;
}

export const GoogleEventMapper = {
  map(event: GoogleEvent, calendarKey: string): ProviderEvent | null {
    if (event.status === "cancelled" || !event.start || !event.end) return null;
    if (declinedBySelf(event)) return null;
    let startDate: Date;
    let endDate: Date;
    let isAllDay = false;
    const startMs = event.start.dateTime !== null ? parseGoogleDateTime(event.start.dateTime) : null;
    const endMs = event.end.dateTime !== null ? parseGoogleDateTime(event.end.dateTime) : null;
    if (startMs !== null && endMs !== null) {
      startDate = new Date(startMs);
      endDate = new Date(endMs);
    } else {
      const start = event.start.date !== null ? parseGoogleDate(event.start.date) : null;
      const end = event.end.date !== null ? parseGoogleDate(event.end.date) : null;
      if (!start || !end) return null;
      startDate = start;
      endDate = end;
      isAllDay = true;
    }
    const video = event.conferenceData?.entryPoints?.find((e) => e.entryPointType === "video");
    return {
      id: `${calendarKey}:${event.id}`,
      title: event.summary ?? "Untitled Event",
      startDate,
      endDate,
      isAllDay,
      location: event.location,
      notes: event.description,
      meetingLink: event.hangoutLink ?? video?.uri ?? null,
    };
  },
};
