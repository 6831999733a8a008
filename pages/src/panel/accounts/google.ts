// Google accounts: sign-in with the shared flow, Calendar API v3 reads and their strict decoders,
// the event mapper, and the account store that the events store reads.

import type { GoogleConfig } from "../../shared/config";
import { AccountStore, type Identity, type SignInFlow } from "./accountStore";
import { type ConnectError, type OAuthToken, parseTokenResponse, type RedirectCheck } from "./oauth";
import {
  type AccountStoreDeps,
  type ApiGet,
  type GoogleCalendarEntry,
  isoUtc,
  makeCalendarKey,
  parseCalendarKey,
  type ProviderEvent,
} from "./types";

export const GOOGLE_ACCOUNTS_KEY = "googleAccounts";
export const GOOGLE_SCOPES = [
  "https://www.googleapis.com/auth/calendar.calendarlist.readonly",
  "https://www.googleapis.com/auth/calendar.events.readonly",
];

export interface GoogleAccount {
  email: string;
  needsReauth: boolean;
}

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

export class GoogleDecodingError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "GoogleDecodingError";
  }
}

const PREFIX = "google:";

export const GoogleCalendarKey = {
  make: (email: string, calendarId: string) => makeCalendarKey(PREFIX, email, calendarId),
  parse: (key: string) => parseCalendarKey(PREFIX, key),
};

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

// ---- Decoders --------------------------------------------------------------------------------------

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function object(value: unknown, path: string): Json {
  if (!isObject(value)) throw new GoogleDecodingError(`Expected object at ${path}`);
  return value;
}

function optText(obj: Json, member: string, path: string): string | null {
  const value = obj[member];
  if (value === undefined || value === null) return null;
  if (typeof value !== "string") throw new GoogleDecodingError(`Expected string at ${path}.${member}`);
  return value;
}

function reqText(obj: Json, member: string, path: string): string {
  const value = optText(obj, member, path);
  if (value === null) throw new GoogleDecodingError(`Expected string at ${path}.${member}`);
  return value;
}

function optBool(obj: Json, member: string, path: string): boolean | null {
  const value = obj[member];
  if (value === undefined || value === null) return null;
  if (typeof value !== "boolean") throw new GoogleDecodingError(`Expected bool at ${path}.${member}`);
  return value;
}

function optList<T>(obj: Json, member: string, path: string, item: (v: unknown, p: string) => T): T[] | null {
  const value = obj[member];
  if (value === undefined || value === null) return null;
  if (!Array.isArray(value)) throw new GoogleDecodingError(`Expected array at ${path}.${member}`);
  return value.map((v, i) => item(v, `${path}.${member}[${i}]`));
}

function optObject<T>(obj: Json, member: string, path: string, read: (o: Json, p: string) => T): T | null {
  const value = obj[member];
  if (value === undefined || value === null) return null;
  const p = `${path}.${member}`;
  return read(object(value, p), p);
}

/** A reply that arrives as a JSON text is read once more. */
function unwrapText(value: unknown): unknown {
  if (typeof value !== "string") return value;
  try {
    return JSON.parse(value) as unknown;
  } catch {
    throw new GoogleDecodingError("Invalid JSON at $");
  }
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
}

export interface GooglePage<T> {
  items: T[];
  nextPageToken: string | null;
}

export function decodeCalendarEntry(value: unknown, path: string): GoogleCalendarEntry {
  const o = object(value, path);
  return {
    id: reqText(o, "id", path),
    summary: optText(o, "summary", path),
    summaryOverride: optText(o, "summaryOverride", path),
    backgroundColor: optText(o, "backgroundColor", path),
    primary: optBool(o, "primary", path),
  };
}

const readTime = (o: Json, p: string) => ({ dateTime: optText(o, "dateTime", p), date: optText(o, "date", p) });

export function decodeGoogleEvent(value: unknown, path: string): GoogleEvent {
  const o = object(value, path);
  return {
    id: reqText(o, "id", path),
    status: optText(o, "status", path),
    summary: optText(o, "summary", path),
    location: optText(o, "location", path),
    description: optText(o, "description", path),
    hangoutLink: optText(o, "hangoutLink", path),
    conferenceData: optObject(o, "conferenceData", path, (c, p) => ({
      entryPoints: optList(c, "entryPoints", p, (v, ep) => {
        const e = object(v, ep);
        return { entryPointType: optText(e, "entryPointType", ep), uri: optText(e, "uri", ep) };
      }),
    })),
    start: optObject(o, "start", path, readTime),
    end: optObject(o, "end", path, readTime),
  };
}

function pageDecoder<T>(item: (v: unknown, p: string) => T) {
  return (value: unknown): GooglePage<T> => {
    const o = object(unwrapText(value), "$");
    return { items: optList(o, "items", "$", item) ?? [], nextPageToken: optText(o, "nextPageToken", "$") };
  };
}

export const decodeCalendarListPage = pageDecoder(decodeCalendarEntry);
export const decodeEventsPage = pageDecoder(decodeGoogleEvent);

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

// ---- Times and the event mapper ------------------------------------------------------------------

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

/** Local midnight of a "year-month-day" text; the year is taken literally and overflow carries. */
export function localMidnight(year: number, month: number, day: number): Date | null {
  const date = new Date(2000, 0, 1);
  date.setFullYear(year, month - 1, day);
  date.setHours(0, 0, 0, 0);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function parseGoogleDate(text: string): Date | null {
  const numbers = text
    .split("-")
    .filter((piece) => /^[+-]?\d+$/.test(piece))
    .map(Number);
  if (numbers.length !== 3) return null;
  return localMidnight(numbers[0]!, numbers[1]!, numbers[2]!);
}

export const GoogleEventMapper = {
  map(event: GoogleEvent, calendarKey: string): ProviderEvent | null {
    if (event.status === "cancelled" || !event.start || !event.end) return null;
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

// ---- The store -----------------------------------------------------------------------------------

function decodeAccounts(value: unknown): GoogleAccount[] {
  if (!Array.isArray(value)) return [];
  const accounts: GoogleAccount[] = [];
  for (const entry of value) {
    if (!isObject(entry) || typeof entry.email !== "string") continue;
    accounts.push({ email: entry.email, needsReauth: entry.needsReauth === true });
  }
  return accounts;
}

export class GoogleAccountManager extends AccountStore<GoogleConfig, GoogleAccount, GoogleCalendarEntry> {
  protected readonly providerWord = "Google" as const;
  protected readonly pinReason = "google" as const;

  constructor(deps: AccountStoreDeps<GoogleConfig>) {
    super(deps);
    this.accounts = decodeAccounts(deps.storage.loadJSON(GOOGLE_ACCOUNTS_KEY));
  }

  accountKey(account: GoogleAccount): string {
    return account.email;
  }

  secretKey(email: string): string {
    return `google/${email}`;
  }

  persist(): void {
    this.deps.storage.saveJSON(GOOGLE_ACCOUNTS_KEY, this.accounts);
  }

  parseKey(key: string) {
    return GoogleCalendarKey.parse(key);
  }

  private async post(path: string, form: Record<string, string>) {
    const result = await this.deps.tokenPost(path, form);
    if (result === undefined || result === null) throw new Error("token endpoint unavailable in this build");
    return result;
  }

  async requestToken(form: Record<string, string>): Promise<OAuthToken> {
    const result = await this.post("/token", form);
    const parsed = parseTokenResponse(result.status, result.body, this.deps.now());
    if (!parsed.ok) throw new GoogleTokenError(parsed.error, result.status);
    return parsed.token;
  }

  protected localTokenError(code: string): Error {
    return new GoogleTokenError(code, 0);
  }

  protected redirectUri(port: number): string {
    return `http://127.0.0.1:${port}`;
  }

  protected authorizeUrl(flow: SignInFlow, challenge: string): string {
    return googleAuthorizeUrl(this.deps.authorizeBase, this.deps.config!.clientId, flow, challenge);
  }

  protected exchangeForm(code: string, flow: SignInFlow) {
    return googleExchangeForm(this.deps.config!, code, flow.verifier, flow.redirectUri);
  }

  protected refreshForm(refreshToken: string) {
    return googleRefreshForm(this.deps.config!, refreshToken);
  }

  protected async identify(token: OAuthToken): Promise<Identity<GoogleAccount, GoogleCalendarEntry>> {
    const calendars = await this.listCalendars(token.accessToken);
    if (this.connectCancelled) return { kind: "cancelled" };
    const primary = calendars.find((c) => c.primary === true);
    if (!primary) return { kind: "error", error: "noPrimaryCalendar" };
    return { kind: "account", key: primary.id, record: { email: primary.id, needsReauth: false }, calendars };
  }

  protected redirectFailureKind(check: Extract<RedirectCheck, { ok: false }>): ConnectError {
    return check.reason === "denied" ? "cancelled" : "failed";
  }

  protected flowFailureKind(): ConnectError {
    return "failed";
  }

  protected redirectWarning(check: Extract<RedirectCheck, { ok: false }>): string {
    return `⚠️ Google sign-in ended: ${check.reason}`;
  }

  protected listCalendars(accessToken: string): Promise<GoogleCalendarEntry[]> {
    return listGoogleCalendars(this.deps.get, this.deps.apiBase, accessToken);
  }

  protected async listEvents(accessToken: string, calendarKey: string, calendarId: string, from: Date, to: Date) {
    const events = await listGoogleEvents(this.deps.get, this.deps.apiBase, accessToken, calendarId, from, to);
    return events.map((e) => GoogleEventMapper.map(e, calendarKey)).filter((e): e is ProviderEvent => e !== null);
  }

  protected afterCalendarListFailure(): boolean {
    return true;
  }

  protected afterEventsFailure(): void {
    // A 401 keeps the cached token; it is used until shortly before it expires.
  }

  protected tokenErrorNeedsReauth(error: unknown): boolean {
    return error instanceof GoogleTokenError && error.needsReauth;
  }

  protected refreshStartMark(): number {
    return 0;
  }

  protected refreshStamp(): number {
    return this.deps.now();
  }

  /** Forgets an account; its refresh token is revoked first when one is stored. */
  async removeAccount(email: string): Promise<void> {
    await this.removeStoredAccount(email, (token) => this.deps.tokenPost("/revoke", { token }));
  }
}
