// Google's replies and the stored account list, read strictly: a member of the wrong type is a
// `DecodeError` naming its place; null and missing members read alike. The attendee list, which only
// filters out declined events, is the exception: it is read leniently (see `readAttendees`).

import {
  BOOLEAN,
  type Decoder,
  isRecord,
  jsonText,
  keptEntries,
  type JsonRecord,
  type Kind,
  optional,
  optList,
  optObject,
  optText,
  record,
  reqText,
  TEXT,
} from "../../../shared/decode";
import type { GoogleCalendarEntry } from "../types";

// Google's errors have always called a boolean "bool".
const BOOL: Kind<boolean> = { name: "bool", is: BOOLEAN.is };

export interface GoogleAccount {
  email: string;
  needsReauth: boolean;
}

export interface GoogleEvent {
  id: string;
  status: string | null;
  summary: string | null;
  location: string | null;
  description: string | null;
  hangoutLink: string | null;
  conferenceData: { entryPoints: { entryPointType: string | null; uri: string | null }[] | null } | null;
  start: { dateTime: string | null; date: string | null } | null;
  end: { dateTime: string | null; date: string | null } | null;
  attendees: GoogleAttendee[] | null;
}

/** What an attendee entry says about whose entry it is and how that person answered. */
export interface GoogleAttendee {
  /** The entry of the calendar this copy of the event sits in. */
  self: boolean | null;
  organizer: boolean | null;
  /** "needsAction", "declined", "tentative" or "accepted". */
  responseStatus: string | null;
}

export interface GooglePage<T> {
  items: T[];
  nextPageToken: string | null;
}

export function decodeCalendarEntry(value: unknown, path: string): GoogleCalendarEntry {
  const o = record(value, path);
  return {
    id: reqText(o, "id", path),
    summary: optText(o, "summary", path),
    summaryOverride: optText(o, "summaryOverride", path),
    backgroundColor: optText(o, "backgroundColor", path),
    primary: optional(o, "primary", path, BOOL),
  };
}

const readTime = (o: JsonRecord, p: string) => ({ dateTime: optText(o, "dateTime", p), date: optText(o, "date", p) });

export function decodeGoogleEvent(value: unknown, path: string): GoogleEvent {
  const o = record(value, path);
  return {
    id: reqText(o, "id", path),
    status: optText(o, "status", path),
    summary: optText(o, "summary", path),
    location: optText(o, "location", path),
    description: optText(o, "description", path),
    hangoutLink: optText(o, "hangoutLink", path),
    conferenceData: optObject(o, "conferenceData", path, (c, p) => ({
      entryPoints: optList(c, "entryPoints", p, (v, ep) => {
        const e = record(v, ep);
        return { entryPointType: optText(e, "entryPointType", ep), uri: optText(e, "uri", ep) };
      }),
    })),
    start: optObject(o, "start", path, readTime),
    end: optObject(o, "end", path, readTime),
    attendees: readAttendees(o.attendees),
  };
}

/**
 * The attendee list only tells whether the user declined, so it never costs an event: a list of
 * another shape reads as none, and an entry of another shape (or with a member of another type) is
 * left out, which reads as not declined.
 */
function readAttendees(value: unknown): GoogleAttendee[] | null {
  if (!Array.isArray(value)) return null;
  const kept: GoogleAttendee[] = [];
  for (const entry of value) {
    if (!isRecord(entry)) continue;
    const { self = null, organizer = null, responseStatus = null } = entry;
    if (!(self === null || BOOL.is(self)) || !(organizer === null || BOOL.is(organizer))) continue;
    if (!(responseStatus === null || TEXT.is(responseStatus))) continue;
    kept.push({ self, organizer, responseStatus });
  }
  return kept;
}

/** A page of a list; a reply that arrives as a JSON text is read once more. */
function pageDecoder<T>(item: Decoder<T>) {
  return (value: unknown): GooglePage<T> => {
    const o = record(jsonText(value, "$"), "$");
    return { items: optList(o, "items", "$", item) ?? [], nextPageToken: optText(o, "nextPageToken", "$") };
  };
}

export const decodeCalendarListPage = pageDecoder(decodeCalendarEntry);
export const decodeEventsPage = pageDecoder(decodeGoogleEvent);

/**
 * The stored `googleAccounts` list. Anything but a list is empty; an entry without a text e-mail
 * address is dropped, and anything but `true` in `needsReauth` reads as false.
 */
export function decodeStoredAccounts(value: unknown): GoogleAccount[] {
  return keptEntries(value, (entry) =>
    typeof entry.email === "string" ? { email: entry.email, needsReauth: entry.needsReauth === true } : null,
  );
}
