// Graph's replies and the stored account list, read strictly: a member of the wrong type is a
// `DecodeError` naming its place; null and missing members read alike.

import {
  type Decoder,
  isRecord,
  type JsonRecord,
  optBool,
  optList,
  optObject,
  optText,
  record,
  reqText,
} from "../../../shared/decode";
import type { GraphCalendar } from "../types";

export const DEFAULT_ACCOUNT_LABEL = "Microsoft account";
const USER_ID = /^[A-Za-z0-9-]{1,64}$/;

export interface MicrosoftAccount {
  id: string;
  label: string;
  needsReauth: boolean;
}

export function isValidGraphUserId(id: string): boolean {
  return USER_ID.test(id);
}

export interface GraphUser {
  id: string;
  mail: string | null;
  userPrincipalName: string | null;
  displayName: string | null;
}

export interface GraphEvent {
  id: string;
  subject: string | null;
  type: string | null;
  response: string | null;
  location: string | null;
  body: string | null;
  onlineMeetingJoinUrl: string | null;
  onlineMeetingUrl: string | null;
  isAllDay: boolean | null;
  isCancelled: boolean | null;
  start: { dateTime: string | null; timeZone: string | null } | null;
  end: { dateTime: string | null; timeZone: string | null } | null;
}

export interface GraphPage<T> {
  items: T[];
  nextLink: string | null;
}

export function decodeGraphUser(value: unknown): GraphUser {
  const o = record(value, "$");
  return {
    id: reqText(o, "id", "$"),
    mail: optText(o, "mail", "$"),
    userPrincipalName: optText(o, "userPrincipalName", "$"),
    displayName: optText(o, "displayName", "$"),
  };
}

export function decodeGraphCalendar(value: unknown, path: string): GraphCalendar {
  const o = record(value, path);
  return {
    id: reqText(o, "id", path),
    name: optText(o, "name", path),
    hexColor: optText(o, "hexColor", path),
    color: optText(o, "color", path),
    isDefaultCalendar: optBool(o, "isDefaultCalendar", path),
  };
}

/** A text inside an object member, as `location.displayName`; null when either is missing. */
function nestedText(o: JsonRecord, member: string, inner: string, path: string): string | null {
  return optObject(o, member, path, (nested, p) => optText(nested, inner, p));
}

const graphTime = (o: JsonRecord, p: string) => ({ dateTime: optText(o, "dateTime", p), timeZone: optText(o, "timeZone", p) });

export function decodeGraphEvent(value: unknown, path: string): GraphEvent {
  const o = record(value, path);
  return {
    id: reqText(o, "id", path),
    subject: optText(o, "subject", path),
    type: optText(o, "type", path),
    response: nestedText(o, "responseStatus", "response", path),
    location: nestedText(o, "location", "displayName", path),
    body: nestedText(o, "body", "content", path),
    onlineMeetingJoinUrl: nestedText(o, "onlineMeeting", "joinUrl", path),
    onlineMeetingUrl: optText(o, "onlineMeetingUrl", path),
    isAllDay: optBool(o, "isAllDay", path),
    isCancelled: optBool(o, "isCancelled", path),
    start: optObject(o, "start", path, graphTime),
    end: optObject(o, "end", path, graphTime),
  };
}

function graphPageDecoder<T>(item: Decoder<T>) {
  return (value: unknown): GraphPage<T> => {
    const o = record(value, "$");
    return { items: optList(o, "value", "$", item) ?? [], nextLink: optText(o, "@odata.nextLink", "$") };
  };
}

export const decodeCalendarsPage = graphPageDecoder(decodeGraphCalendar);
export const decodeGraphEventsPage = graphPageDecoder(decodeGraphEvent);

/**
 * The stored `microsoftAccounts` list. Anything but a list is empty; an entry without a valid Graph
 * user id is dropped, a missing label reads as the default one and anything but `true` in
 * `needsReauth` as false.
 */
export function decodeStoredAccounts(value: unknown): MicrosoftAccount[] {
  if (!Array.isArray(value)) return [];
  const accounts: MicrosoftAccount[] = [];
  for (const entry of value) {
    if (!isRecord(entry) || typeof entry.id !== "string" || !isValidGraphUserId(entry.id)) continue;
    accounts.push({
      id: entry.id,
      label: typeof entry.label === "string" ? entry.label : DEFAULT_ACCOUNT_LABEL,
      needsReauth: entry.needsReauth === true,
    });
  }
  return accounts;
}
