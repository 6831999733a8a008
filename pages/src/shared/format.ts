// Formatting of times, durations and dates in the user's locale, the account-text helpers, and the
// online-meeting link finder.

export type TimePoint = Date | number;

function toDate(value: TimePoint): Date {
  return value instanceof Date ? value : new Date(value);
}

function toMs(value: TimePoint): number {
  return value instanceof Date ? value.getTime() : value;
}

const TIME_OPTIONS: Intl.DateTimeFormatOptions = { hour: "numeric", minute: "2-digit" };
const LONG_DATE_OPTIONS: Intl.DateTimeFormatOptions = { weekday: "long", month: "long", day: "numeric" };

// One formatter of each kind, kept because creating them is far dearer than using them. Each keeps
// the time zone it was created in, so the time-zone check makes them again after a change.
let timeFormatter = new Intl.DateTimeFormat(undefined, TIME_OPTIONS);
let longDateFormatter = new Intl.DateTimeFormat(undefined, LONG_DATE_OPTIONS);

/** Makes the formatters again in the current time zone (the old ones would go on showing the old zone's clock). */
export function recreateFormatters(): void {
  timeFormatter = new Intl.DateTimeFormat(undefined, TIME_OPTIONS);
  longDateFormatter = new Intl.DateTimeFormat(undefined, LONG_DATE_OPTIONS);
}

/** The local time with a numeric hour and a two-digit minute (9:05 AM in US English). */
export function formatTime(value: TimePoint): string {
  return timeFormatter.format(toDate(value));
}

export function formatTimeRange(start: TimePoint, end: TimePoint): string {
  return `${formatTime(start)} - ${formatTime(end)}`;
}

/**
 * The span from `earlier` to `later` in hours and minutes: "1 hr, 5 min". Any part of a minute
 * counts as a whole one and the result is never below "1 min".
 */
export function formatDuration(later: TimePoint, earlier: TimePoint): string {
  const minutes = Math.max(1, Math.ceil((toMs(later) - toMs(earlier)) / 60_000));
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  const parts: string[] = [];
  if (hours > 0) parts.push(`${hours} hr`);
  if (rest > 0) parts.push(`${rest} min`);
  return parts.join(", ");
}

/** Weekday, month and day in the locale's order, without the year (Monday, January 6). */
export function formatLongDate(value: TimePoint): string {
  return longDateFormatter.format(toDate(value));
}

export const LONG_TEXT_LIMIT = 60;

/** The hover title of an account text that the view clamps: the text when it is too long to show. */
export function longTextTitle(text: string): string | undefined {
  return text.length > LONG_TEXT_LIMIT ? text : undefined;
}

/** Pieces between which a long e-mail address may wrap: after every "@" and before every ".". */
export function textBreakParts(text: string): string[] {
  return text.split(/(?<=@)|(?=\.)/u).filter((piece) => piece !== "");
}

// Word characters as the meeting services write them in any script: letters, combining marks,
// decimal digits, connector punctuation and the two zero-width joiners.
const W = String.raw`\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\u200C\u200D`;
// A path and query may carry percent-escapes ("%" and two hexadecimal digits): a Teams join link
// always does ("19%3ameeting_…%40thread.v2"). A "%" without its two digits ends the link.
const LONG_PATH = String.raw`/(?:[${W}/?=&.\-]|%[0-9A-F]{2})+`;
const SUBDOMAIN = String.raw`[${W}.\-]+\.`;

export const MEETING_HOSTS = {
  zoom: "zoom.us",
  googleMeet: "meet.google.com",
  teams: "teams.microsoft.com",
  webex: "webex.com",
  goToMeeting: "gotomeeting.com",
  skype: "skype.com",
} as const;

function escapeHost(host: string): string {
  return host.replace(/\./g, "\\.");
}

// Tried in this order; the first pattern that matches anywhere in a text wins, even when a later
// pattern matches earlier in that text.
const MEETING_PATTERNS: readonly RegExp[] = [
  `${SUBDOMAIN}${escapeHost(MEETING_HOSTS.zoom)}${LONG_PATH}`,
  `${escapeHost(MEETING_HOSTS.googleMeet)}/[${W}\\-]+`,
  `${escapeHost(MEETING_HOSTS.teams)}${LONG_PATH}`,
  `${SUBDOMAIN}${escapeHost(MEETING_HOSTS.webex)}${LONG_PATH}`,
  `${SUBDOMAIN}${escapeHost(MEETING_HOSTS.goToMeeting)}${LONG_PATH}`,
  `${SUBDOMAIN}${escapeHost(MEETING_HOSTS.skype)}${LONG_PATH}`,
].map((rest) => new RegExp(`https?://${rest}`, "iu"));

/** The first online-meeting link in the texts, or null. Null and undefined entries are skipped. */
export function findMeetingLink(texts: readonly (string | null | undefined)[]): string | null {
  for (const text of texts) {
    if (!text) continue;
    for (const pattern of MEETING_PATTERNS) {
      const match = pattern.exec(text);
      if (match) return match[0];
    }
  }
  return null;
}

/** The join button's text, chosen by the link's host. */
export function meetingJoinLabel(link: string): string {
  let host = "";
  try {
    host = new URL(link).hostname.toLowerCase();
  } catch {
    host = "";
  }
  if (host.includes("zoom")) return "Join Zoom";
  if (host.includes("meet.google")) return "Join Meet";
  if (host.includes("teams")) return "Join Teams";
  if (host.includes("webex")) return "Join Webex";
  return "Join Meeting";
}
