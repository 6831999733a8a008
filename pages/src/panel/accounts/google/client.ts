// Google's sign-in addresses and token forms, and the Calendar API v3 reads with their paging.

import type { GoogleConfig } from "../../../shared/config";
import type { SignInFlow } from "../accountStore";
import { type ApiGet, type GoogleCalendarEntry, isoUtc } from "../types";
import { decodeCalendarListPage, decodeEventsPage, type GoogleEvent, type GooglePage } from "./decoders";

export const GOOGLE_SCOPES = [
  "https://www.googleapis.com/auth/calendar.calendarlist.readonly",
  "https://www.googleapis.com/auth/calendar.events.readonly",
];

export class GoogleTokenError extends Error {
  readonly needsReauth: boolean;
  constructor(
    readonly code: string,
    readonly status: number,
  ) {
    super(`Google token error ${status}: ${code}`);
    this.name = "GoogleTokenError";
    this.needsReauth = code === "invalid_grant";
  }
}

export class GoogleCalendarAPIError extends Error {
  constructor(readonly status: number) {
    super(`Google Calendar API HTTP ${status}`);
    this.name = "GoogleCalendarAPIError";
  }
}
// ---- Addresses and forms ---------------------------------------------------------------------------

export function googleAuthorizeUrl(base: string, clientId: string, flow: SignInFlow, challenge: string): string {
  const params = new URLSearchParams([
    ["client_id", clientId],
    ["redirect_uri", flow.redirectUri],
    ["response_type", "code"],
    ["scope", GOOGLE_SCOPES.join(" ")],
    ["code_challenge", challenge],
    ["code_challenge_method", "S256"],
    ["state", flow.state],
    ["access_type", "offline"],
    ["prompt", "select_account consent"],
  ]);
  return `${base}?${params.toString()}`;
}

function withSecret(config: GoogleConfig, fields: [string, string][]): Record<string, string> {
  const form: Record<string, string> = { client_id: config.clientId };
  for (const [key, value] of fields) form[key] = value;
  if (config.clientSecret !== null) form.client_secret = config.clientSecret;
  return form;
}

export function googleExchangeForm(config: GoogleConfig, code: string, verifier: string, redirectUri: string) {
  return withSecret(config, [
    ["grant_type", "authorization_code"],
    ["code", code],
    ["code_verifier", verifier],
    ["redirect_uri", redirectUri],
  ]);
}

export function googleRefreshForm(config: GoogleConfig, refreshToken: string) {
  return withSecret(config, [
    ["grant_type", "refresh_token"],
    ["refresh_token", refreshToken],
  ]);
}

// ---- Requests --------------------------------------------------------------------------------------

export async function fetchAllPages<T>(
  get: ApiGet,
  accessToken: string,
  address: string,
  params: [string, string][],
  decode: (value: unknown) => GooglePage<T>,
): Promise<T[]> {
  const items: T[] = [];
  let pageToken: string | null = null;
  do {
    const query: [string, string][] = [...params];
    if (pageToken !== null) query.push(["pageToken", pageToken]);
    const url = query.length > 0 ? `${address}?${new URLSearchParams(query).toString()}` : address;
    const reply = await get(url, accessToken);
    if (reply.status !== 200) throw new GoogleCalendarAPIError(reply.status);
    const page = decode(reply.json);
    items.push(...page.items);
    pageToken = page.nextPageToken !== null && page.nextPageToken !== "" ? page.nextPageToken : null;
  } while (pageToken !== null);
  return items;
}

export function listGoogleCalendars(get: ApiGet, base: string, accessToken: string): Promise<GoogleCalendarEntry[]> {
  return fetchAllPages(get, accessToken, `${base}/users/me/calendarList`, [], decodeCalendarListPage);
}

export function listGoogleEvents(
  get: ApiGet,
  base: string,
  accessToken: string,
  calendarId: string,
  from: Date,
  to: Date,
): Promise<GoogleEvent[]> {
  return fetchAllPages(
    get,
    accessToken,
    `${base}/calendars/${encodeURIComponent(calendarId)}/events`,
    [
      ["timeMin", isoUtc(from)],
      ["timeMax", isoUtc(to)],
      ["singleEvents", "true"],
      ["orderBy", "startTime"],
      ["eventTypes", "default"],
      ["maxResults", "250"],
    ],
    decodeEventsPage,
  );
}
