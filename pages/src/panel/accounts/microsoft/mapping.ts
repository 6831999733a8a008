// Graph events into the events store's records: UTC times only, all-day dates, and the meeting
// link, with Outlook Safe Links unwrapped first.

import { findMeetingLink } from "../../../shared/format";
import { localMidnight, type ProviderEvent } from "../types";
import { DEFAULT_ACCOUNT_LABEL, type GraphEvent, type GraphUser } from "./decoders";

const UTC_ZONES = new Set(["utc", "etc/utc", "coordinated universal time"]);
const GRAPH_TIMED = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})/;
const GRAPH_DATE = /^(\d{4})-(\d{2})-(\d{2})/;
const SAFE_LINK = /https?:\/\/[A-Za-z0-9_.-]*safelinks\.protection\.outlook\.com\/\?[^\s<>"']*/gi;
const HTTP_PREFIX = /^https?:\/\//i;

function graphInstant(time: { dateTime: string | null; timeZone: string | null }): Date | null {
  if (time.timeZone !== null && !UTC_ZONES.has(time.timeZone.trim().toLowerCase())) return null;
  const m = GRAPH_TIMED.exec(time.dateTime ?? "");
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number) as [number, number, number, number, number, number];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return null;
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, 0);
  return Number.isNaN(date.getTime()) ? null : date;
}

function graphDay(dateTime: string): Date | null {
  const m = GRAPH_DATE.exec(dateTime);
  return m ? localMidnight(Number(m[1]), Number(m[2]), Number(m[3])) : null;
}

/** Replaces Outlook Safe Links addresses in a text by the addresses they wrap. */
export function unwrapSafeLinks(text: string): string {
  return text.replace(SAFE_LINK, (address) => {
    try {
      const target = new URL(address).searchParams.get("url");
      return target !== null && HTTP_PREFIX.test(target) ? target : address;
    } catch {
      return address;
    }
  });
}

const blankToNull = (text: string | null) => (text === null || text.trim() === "" ? null : text);

export const MicrosoftEventMapper = {
  map(event: GraphEvent, calendarKey: string): ProviderEvent | null {
    if (event.isCancelled === true || event.type === "seriesMaster") return null;
    // The user's own answer; an organiser's reads "organizer" and stays.
    if (event.response === "declined") return null;
    if (!event.start?.dateTime || !event.end?.dateTime) return null;
    const isAllDay = event.isAllDay === true;
    const startDate = isAllDay ? graphDay(event.start.dateTime) : graphInstant(event.start);
    const endDate = isAllDay ? graphDay(event.end.dateTime) : graphInstant(event.end);
    if (!startDate || !endDate || endDate.getTime() < startDate.getTime()) return null;
    const location = blankToNull(event.location);
    const notes = blankToNull(event.body);
    const direct = [event.onlineMeetingJoinUrl, event.onlineMeetingUrl].find(
      (link): link is string => link !== null && link.trim() !== "" && HTTP_PREFIX.test(link),
    );
    const meetingLink =
      direct ?? findMeetingLink([location === null ? null : unwrapSafeLinks(location), notes === null ? null : unwrapSafeLinks(notes)]);
    return {
      id: `${calendarKey}:${event.id}`,
      title: event.subject === null || event.subject.trim() === "" ? "Untitled Event" : event.subject,
      startDate,
      endDate,
      isAllDay,
      location,
      notes,
      meetingLink,
    };
  },
};

export function graphAccountLabel(user: GraphUser): string {
  for (const text of [user.mail, user.userPrincipalName, user.displayName]) {
    const trimmed = text?.trim() ?? "";
    if (trimmed !== "") return trimmed;
  }
  return DEFAULT_ACCOUNT_LABEL;
}
