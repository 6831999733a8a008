// Building the calendar list from the sample calendars and the providers' calendar lists, and
// grouping it for the calendar picker.

import { sampleCalendars } from "./sampleEvents";
import type { CalendarInfo, GoogleAccountSource, GoogleCalendarEntry, GraphCalendar, MicrosoftAccountSource } from "./types";

export const DEFAULT_CALENDAR_COLOR = "#8e8e93";

const HEX6 = /^#?[0-9a-f]{6}$/i;
const HASH_HEX6 = /^#[0-9a-f]{6}$/i;

export function googleCalendarTitle(entry: GoogleCalendarEntry): string {
  return entry.summaryOverride ?? entry.summary ?? entry.id;
}

/** Google's colour with or without "#" (the digits keep their case), else the neutral grey. */
export function googleCalendarColor(entry: GoogleCalendarEntry): string {
  const c = entry.backgroundColor;
  if (c == null || !HEX6.test(c)) return DEFAULT_CALENDAR_COLOR;
  return c.startsWith("#") ? c : "#" + c;
}

export function graphCalendarTitle(calendar: GraphCalendar): string {
  const name = calendar.name?.trim() ?? "";
  return name === "" ? "Calendar" : name;
}

const GRAPH_COLOR_TABLE: Readonly<Record<string, string>> = {
  lightBlue: "#4A90E2",
  lightGreen: "#5CB85C",
  lightOrange: "#F0A04B",
  lightGray: "#9B9B9B",
  lightYellow: "#E8C547",
  lightTeal: "#3FB8AF",
  lightPink: "#E77FA8",
  lightBrown: "#A67C52",
  lightRed: "#E05A5A",
};

/** Graph's hex colour, else the colour of its colour name, else undefined (such as for "auto"). */
export function graphCalendarColor(calendar: GraphCalendar): string | undefined {
  if (calendar.hexColor != null && HASH_HEX6.test(calendar.hexColor)) return calendar.hexColor;
  if (calendar.color != null && Object.hasOwn(GRAPH_COLOR_TABLE, calendar.color)) {
    return GRAPH_COLOR_TABLE[calendar.color];
  }
  return undefined;
}

export function googleCalendarKey(email: string, calendarId: string): string {
  return `google:${email}:${calendarId}`;
}

export function microsoftCalendarKey(accountId: string, calendarId: string): string {
  return `microsoft:${accountId}:${calendarId}`;
}

/** Every known calendar: the sample calendars (when on), then Google's, then Microsoft's. */
export function buildCalendarList(withSamples: boolean, google: GoogleAccountSource, microsoft: MicrosoftAccountSource): CalendarInfo[] {
  const list: CalendarInfo[] = withSamples ? sampleCalendars.map((c) => ({ ...c })) : [];
  for (const [email, entries] of google.calendarsByAccount) {
    for (const entry of entries) {
      list.push({
        id: googleCalendarKey(email, entry.id),
        title: googleCalendarTitle(entry),
        color: googleCalendarColor(entry),
        accountName: email,
      });
    }
  }
  for (const [accountId, calendars] of microsoft.calendarsByAccount) {
    // A removed account's calendars may linger in the cache until its next refresh.
    const label = microsoft.accountLabel(accountId);
    if (label === undefined) continue;
    for (const calendar of calendars) {
      list.push({
        id: microsoftCalendarKey(accountId, calendar.id),
        title: graphCalendarTitle(calendar),
        color: graphCalendarColor(calendar) ?? DEFAULT_CALENDAR_COLOR,
        accountName: label,
      });
    }
  }
  return list;
}

function accountPart(key: string, prefix: string): string | undefined {
  if (!key.startsWith(prefix)) return undefined;
  const rest = key.slice(prefix.length);
  const colon = rest.indexOf(":");
  if (colon <= 0 || colon === rest.length - 1) return undefined;
  return rest.slice(0, colon);
}

/** The picker's group of a calendar: its account for provider calendars, else its account name. */
export function calendarGroupKey(calendar: CalendarInfo): string {
  const google = accountPart(calendar.id, "google:");
  if (google !== undefined) return "google:" + google;
  const microsoft = accountPart(calendar.id, "microsoft:");
  if (microsoft !== undefined) return "microsoft:" + microsoft;
  return "other:" + calendar.accountName;
}

export interface CalendarGroup {
  accountName: string;
  calendars: CalendarInfo[];
}

/**
 * Groups calendars by account; calendars sort by title and groups by account name, both with the
 * locale's comparison, and groups with the same name by their key.
 */
export function groupCalendarsByAccount(
  calendars: readonly CalendarInfo[],
  collator: Intl.Collator = new Intl.Collator(),
): CalendarGroup[] {
  const groups = new Map<string, CalendarGroup>();
  for (const calendar of calendars) {
    const key = calendarGroupKey(calendar);
    let group = groups.get(key);
    if (!group) {
      group = { accountName: calendar.accountName, calendars: [] };
      groups.set(key, group);
    }
    group.calendars.push(calendar);
  }
  const entries = [...groups.entries()];
  for (const [, group] of entries) group.calendars.sort((a, b) => collator.compare(a.title, b.title));
  entries.sort(([keyA, a], [keyB, b]) => {
    const byName = collator.compare(a.accountName, b.accountName);
    if (byName !== 0) return byName;
    return keyA < keyB ? -1 : keyA > keyB ? 1 : 0;
  });
  return entries.map(([, group]) => group);
}
