// Records and outside operations of the account stores. The event and calendar records are the
// events store's own, so the account stores serve it as they are.

import type { RedirectPayload, TokenPostResult } from "../../shared/bridge";

export type { GoogleCalendarEntry, GraphCalendar, ProviderEvent } from "../calendar/types";

/** What one authorised GET of a calendar API yields. */
export interface ApiResponse {
  status: number;
  /** The body as JSON, or null when it is not JSON. */
  json: unknown;
  /** The Retry-After header's text, or null. */
  retryAfter: string | null;
}

export type ApiGet = (url: string, accessToken: string) => Promise<ApiResponse>;

export interface AccountLogger {
  log(...parts: unknown[]): void;
  warn(...parts: unknown[]): void;
  error(...parts: unknown[]): void;
}

export interface AccountStorage {
  loadJSON(key: string): unknown;
  saveJSON(key: string, value: unknown): void;
}

/** The calendar settings store, as far as removing an account touches it. */
export interface CalendarSettings {
  readonly configs: readonly { calendarId: string }[];
  removeCalendar(calendarId: string): void;
}

/** Everything an account store reaches outside itself, given at construction. */
export interface AccountStoreDeps<Config> {
  config: Config | null;
  get: ApiGet;
  /** The token post; Google's takes the endpoint path ("/token" or "/revoke"), Microsoft's ignores it. */
  tokenPost: (path: string, form: Record<string, string>) => Promise<TokenPostResult | undefined>;
  listen: (expectedState: string) => Promise<number | undefined | null>;
  cancelListen: (port: number) => Promise<unknown>;
  onRedirect: (handler: (payload: RedirectPayload) => void) => Promise<unknown>;
  onSystemStateChanged: (handler: (payload: unknown) => void) => Promise<unknown>;
  openUrl: (url: string) => Promise<unknown>;
  setPanelPinned: (pinned: boolean, reason: string) => Promise<unknown>;
  secretGet: (key: string) => Promise<string | null | undefined>;
  secretSet: (key: string, value: string) => Promise<unknown>;
  secretDelete: (key: string) => Promise<unknown>;
  now: () => number;
  /** Waits between Graph retries. */
  sleep: (ms: number) => Promise<void>;
  storage: AccountStorage;
  log: AccountLogger;
  /** Sends the provider's "account connected" analytics event. */
  accountConnected: () => void;
  calendarSettings: CalendarSettings;
  /** The calendar API's base address (Google Calendar v3 or Graph v1.0). */
  apiBase: string;
  /** The sign-in pages' base address (Google's authorisation endpoint, or Microsoft's v2.0 base). */
  authorizeBase: string;
}

/** The message of anything thrown. */
export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** A calendar key "<provider>:<account>:<calendar id>"; the calendar id may itself hold ":". */
export function makeCalendarKey(prefix: string, account: string, calendarId: string): string {
  return `${prefix}${account}:${calendarId}`;
}

export function parseCalendarKey(prefix: string, key: string): { account: string; calendarId: string } | null {
  if (!key.startsWith(prefix)) return null;
  const rest = key.slice(prefix.length);
  const colon = rest.indexOf(":");
  if (colon <= 0 || colon === rest.length - 1) return null;
  return { account: rest.slice(0, colon), calendarId: rest.slice(colon + 1) };
}

/** Local midnight of a "year-month-day" date; the year is taken literally and overflow carries. */
export function localMidnight(year: number, month: number, day: number): Date | null {
  const date = new Date(2000, 0, 1);
  date.setFullYear(year, month - 1, day);
  date.setHours(0, 0, 0, 0);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** ISO 8601 UTC with milliseconds. */
export function isoUtc(date: Date): string {
  return date.toISOString();
}

/** A GET with a bearer token and extra headers, aborted after 30 seconds. */
export function createFetchGet(extraHeaders: Record<string, string> = {}, timeoutMs = 30_000): ApiGet {
  return async (url, accessToken) => {
    const response = await fetch(url, {
      headers: { Authorization: `Bearer ${accessToken}`, ...extraHeaders },
      signal: AbortSignal.timeout(timeoutMs),
    });
    const text = await response.text();
    let json: unknown = null;
    try {
      json = JSON.parse(text);
    } catch {
      json = null;
    }
    return { status: response.status, json, retryAfter: response.headers.get("Retry-After") };
  };
}
