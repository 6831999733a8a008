// Microsoft accounts: sign-in with the shared flow, Graph reads with retries and guarded paging,
// strict decoders, the UTC-only event mapper with Safe Links unwrapping, and the account store.

import type { MicrosoftConfig } from "../../shared/config";
import { findMeetingLink } from "../../shared/format";
import { AccountStore, type Identity, type SignInFlow } from "./accountStore";
import { type ConnectError, type OAuthToken, parseTokenResponse, type RedirectCheck } from "./oauth";
import { localMidnight } from "./google";
import {
  type AccountStoreDeps,
  type ApiGet,
  createFetchGet,
  type GraphCalendar,
  isoUtc,
  makeCalendarKey,
  parseCalendarKey,
  type ProviderEvent,
} from "./types";

export const MICROSOFT_ACCOUNTS_KEY = "microsoftAccounts";
export const MICROSOFT_SCOPES = ["offline_access", "User.Read", "Calendars.Read", "openid", "profile", "email"];
export const DEFAULT_ACCOUNT_LABEL = "Microsoft account";
export const SAFE_LINKS_DOMAIN = "safelinks.protection.outlook.com";
const REAUTH_CODES = new Set(["invalid_grant", "interaction_required", "consent_required", "login_required"]);
const USER_ID = /^[A-Za-z0-9-]{1,64}$/;

export interface MicrosoftAccount {
  id: string;
  label: string;
  needsReauth: boolean;
}

export function isValidGraphUserId(id: string): boolean {
  return USER_ID.test(id);
}

/** Whether a token error's description says that an administrator must approve the app. */
export function isAdminConsentDescription(description: string | null | undefined): boolean {
  if (!description) return false;
  return /\bAADSTS(65001|90094|90095)\b/.test(description) || /(admin|administrator)\s+(approval|consent)/i.test(description);
}

export class MicrosoftTokenError extends Error {
  readonly aadsts: string | null;
  readonly adminConsentRequired: boolean;
  readonly needsReauth: boolean;
  constructor(
    readonly code: string,
    readonly status: number,
    description: string | null = null,
  ) {
    const aadsts = description ? (/\bAADSTS\d+\b/.exec(description)?.[0] ?? null) : null;
    super(`Microsoft token error ${status}: ${code}${aadsts ? ` (${aadsts})` : ""}`);
    this.name = "MicrosoftTokenError";
    this.aadsts = aadsts;
    this.adminConsentRequired = isAdminConsentDescription(description);
    this.needsReauth = REAUTH_CODES.has(code);
  }
}

export type GraphErrorKind = "http" | "throttled" | "badNextLink" | "tooManyPages" | "malformed";

export class GraphError extends Error {
  constructor(
    readonly kind: GraphErrorKind,
    readonly status = 0,
  ) {
    super(kind === "http" ? `Graph HTTP ${status}` : `Graph ${kind}`);
    this.name = "GraphError";
  }
}

export class OutlookDecodingError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "OutlookDecodingError";
  }
}

const PREFIX = "microsoft:";

export const MicrosoftCalendarKey = {
  make: (id: string, calendarId: string) => makeCalendarKey(PREFIX, id, calendarId),
  parse: (key: string) => parseCalendarKey(PREFIX, key),
};

// ---- Addresses and forms ---------------------------------------------------------------------------

export function microsoftAuthorizeUrl(base: string, clientId: string, flow: SignInFlow, challenge: string): string {
  const params = new URLSearchParams([
    ["client_id", clientId.toLowerCase()],
    ["response_type", "code"],
    ["redirect_uri", flow.redirectUri],
    ["response_mode", "query"],
    ["scope", MICROSOFT_SCOPES.join(" ")],
    ["code_challenge", challenge],
    ["code_challenge_method", "S256"],
    ["state", flow.state],
    ["prompt", "select_account"],
  ]);
  return `${base}/authorize?${params.toString()}`;
}

export function microsoftExchangeForm(config: MicrosoftConfig, code: string, verifier: string, redirectUri: string) {
  return {
    client_id: config.clientId,
    grant_type: "authorization_code",
    code,
    code_verifier: verifier,
    redirect_uri: redirectUri,
    scope: MICROSOFT_SCOPES.join(" "),
  };
}

export function microsoftRefreshForm(config: MicrosoftConfig, refreshToken: string) {
  return {
    client_id: config.clientId,
    grant_type: "refresh_token",
    refresh_token: refreshToken,
    scope: MICROSOFT_SCOPES.join(" "),
  };
}

// ---- Graph requests ------------------------------------------------------------------------------

export interface GraphRequestOptions {
  sleep: (ms: number) => Promise<void>;
  maxRetries: number;
  maxRetryDelayMs: number;
  maxPages: number;
  /** The Graph base; next links must stay on its scheme, host and port. */
  base: string;
}

export function graphOptions(sleep: (ms: number) => Promise<void>, base: string): GraphRequestOptions {
  return { sleep, maxRetries: 3, maxRetryDelayMs: 60_000, maxPages: 50, base };
}

/** Graph's GET: JSON, times in UTC and bodies as plain text. */
export function createGraphGet(timeoutMs = 30_000): ApiGet {
  return createFetchGet(
    { Accept: "application/json", Prefer: 'outlook.timezone="UTC", outlook.body-content-type="text"' },
    timeoutMs,
  );
}

const DECIMAL = /^\s*\d+(\.\d+)?\s*$/;

export async function graphRead(get: ApiGet, url: string, accessToken: string, options: GraphRequestOptions) {
  for (let attempt = 0; ; attempt += 1) {
    const reply = await get(url, accessToken);
    if (reply.status === 200) return reply.json;
    if (reply.status !== 429 && reply.status !== 503 && reply.status !== 504) throw new GraphError("http", reply.status);
    if (attempt >= options.maxRetries) throw new GraphError("throttled", reply.status);
    const delay =
      reply.retryAfter !== null && DECIMAL.test(reply.retryAfter) ? Number(reply.retryAfter) * 1000 : 2 ** attempt * 1000;
    if (delay > options.maxRetryDelayMs) throw new GraphError("throttled", reply.status);
    await options.sleep(delay);
  }
}

/** The next link in its normalised text, when it stays on the Graph host; else a "badNextLink". */
export function checkNextLink(link: string, base: string): string {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    throw new GraphError("badNextLink");
  }
  const graph = new URL(base);
  if (url.protocol !== graph.protocol || url.hostname !== graph.hostname || url.port !== graph.port) {
    throw new GraphError("badNextLink");
  }
  return url.href;
}

interface GraphPage<T> {
  items: T[];
  nextLink: string | null;
}

export async function graphPaged<T>(
  get: ApiGet,
  firstUrl: string,
  accessToken: string,
  decode: (value: unknown) => GraphPage<T>,
  options: GraphRequestOptions,
): Promise<T[]> {
  const items: T[] = [];
  let url: string | null = firstUrl;
  for (let page = 1; url !== null; page += 1) {
    if (page > options.maxPages) throw new GraphError("tooManyPages");
    const json = await graphRead(get, url, accessToken, options);
    let decoded: GraphPage<T>;
    try {
      decoded = decode(json);
    } catch (error) {
      if (error instanceof OutlookDecodingError) throw new GraphError("malformed");
      throw error;
    }
    items.push(...decoded.items);
    url = decoded.nextLink === null ? null : checkNextLink(decoded.nextLink, options.base);
  }
  return items;
}

function graphUrl(base: string, path: string, params: [string, string][]): string {
  return `${base}/${path}?${new URLSearchParams(params).toString()}`;
}

// ---- Decoders --------------------------------------------------------------------------------------

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function object(value: unknown, path: string): Json {
  if (!isObject(value)) throw new OutlookDecodingError(`Expected object at ${path}`);
  return value;
}

function optText(o: Json, member: string, path: string): string | null {
  const value = o[member];
  if (value === undefined || value === null) return null;
  if (typeof value !== "string") throw new OutlookDecodingError(`Expected string at ${path}.${member}`);
  return value;
}

function reqText(o: Json, member: string, path: string): string {
  const value = optText(o, member, path);
  if (value === null) throw new OutlookDecodingError(`Expected string at ${path}.${member}`);
  return value;
}

function optBool(o: Json, member: string, path: string): boolean | null {
  const value = o[member];
  if (value === undefined || value === null) return null;
  if (typeof value !== "boolean") throw new OutlookDecodingError(`Expected boolean at ${path}.${member}`);
  return value;
}

function optObject(o: Json, member: string, path: string): Json | null {
  const value = o[member];
  if (value === undefined || value === null) return null;
  return object(value, `${path}.${member}`);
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

export function decodeGraphUser(value: unknown): GraphUser {
  const o = object(value, "$");
  return {
    id: reqText(o, "id", "$"),
    mail: optText(o, "mail", "$"),
    userPrincipalName: optText(o, "userPrincipalName", "$"),
    displayName: optText(o, "displayName", "$"),
  };
}

export function decodeGraphCalendar(value: unknown, path: string): GraphCalendar {
  const o = object(value, path);
  return {
    id: reqText(o, "id", path),
    name: optText(o, "name", path),
    hexColor: optText(o, "hexColor", path),
    color: optText(o, "color", path),
    isDefaultCalendar: optBool(o, "isDefaultCalendar", path),
  };
}

function nestedText(o: Json, member: string, inner: string, path: string): string | null {
  const nested = optObject(o, member, path);
  return nested === null ? null : optText(nested, inner, `${path}.${member}`);
}

function graphTime(o: Json, member: string, path: string) {
  const nested = optObject(o, member, path);
  if (nested === null) return null;
  const p = `${path}.${member}`;
  return { dateTime: optText(nested, "dateTime", p), timeZone: optText(nested, "timeZone", p) };
}

export function decodeGraphEvent(value: unknown, path: string): GraphEvent {
  const o = object(value, path);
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
    start: graphTime(o, "start", path),
    end: graphTime(o, "end", path),
  };
}

function graphPageDecoder<T>(item: (value: unknown, path: string) => T) {
  return (value: unknown): GraphPage<T> => {
    const o = object(value, "$");
    const list = o.value;
    let items: T[] = [];
    if (list !== undefined && list !== null) {
      if (!Array.isArray(list)) throw new OutlookDecodingError("Expected array at $.value");
      items = list.map((v, i) => item(v, `$.value[${i}]`));
    }
    return { items, nextLink: optText(o, "@odata.nextLink", "$") };
  };
}

export const decodeCalendarsPage = graphPageDecoder(decodeGraphCalendar);
export const decodeGraphEventsPage = graphPageDecoder(decodeGraphEvent);

export async function getGraphMe(get: ApiGet, accessToken: string, options: GraphRequestOptions): Promise<GraphUser> {
  const url = graphUrl(options.base, "me", [["$select", "id,mail,userPrincipalName,displayName"]]);
  const json = await graphRead(get, url, accessToken, options);
  try {
    return decodeGraphUser(json);
  } catch (error) {
    if (error instanceof OutlookDecodingError) throw new GraphError("malformed");
    throw error;
  }
}

export function listGraphCalendars(get: ApiGet, accessToken: string, options: GraphRequestOptions) {
  const url = graphUrl(options.base, "me/calendars", [
    ["$select", "id,name,hexColor,color,isDefaultCalendar"],
    ["$top", "100"],
  ]);
  return graphPaged(get, url, accessToken, decodeCalendarsPage, options);
}

export function listGraphEvents(
  get: ApiGet,
  accessToken: string,
  calendarId: string,
  from: Date,
  to: Date,
  options: GraphRequestOptions,
) {
  const url = graphUrl(options.base, `me/calendars/${encodeURIComponent(calendarId)}/calendarView`, [
    ["startDateTime", isoUtc(from)],
    ["endDateTime", isoUtc(to)],
    [
      "$select",
      "id,subject,start,end,isAllDay,isCancelled,type,responseStatus,location,body,onlineMeeting,onlineMeetingUrl",
    ],
    ["$top", "100"],
  ]);
  return graphPaged(get, url, accessToken, decodeGraphEventsPage, options);
}

// ---- Event mapper --------------------------------------------------------------------------------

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
      direct ??
      findMeetingLink([location === null ? null : unwrapSafeLinks(location), notes === null ? null : unwrapSafeLinks(notes)]);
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

// ---- The store -----------------------------------------------------------------------------------

function decodeAccounts(value: unknown): MicrosoftAccount[] {
  if (!Array.isArray(value)) return [];
  const accounts: MicrosoftAccount[] = [];
  for (const entry of value) {
    if (!isObject(entry) || typeof entry.id !== "string" || !isValidGraphUserId(entry.id)) continue;
    accounts.push({
      id: entry.id,
      label: typeof entry.label === "string" ? entry.label : DEFAULT_ACCOUNT_LABEL,
      needsReauth: entry.needsReauth === true,
    });
  }
  return accounts;
}

export class MicrosoftAccountManager extends AccountStore<MicrosoftConfig, MicrosoftAccount, GraphCalendar> {
  protected readonly providerWord = "Microsoft" as const;
  protected readonly pinReason = "microsoft" as const;
  staleGeneration = 0;

  constructor(deps: AccountStoreDeps<MicrosoftConfig>) {
    super(deps);
    this.accounts = decodeAccounts(deps.storage.loadJSON(MICROSOFT_ACCOUNTS_KEY));
  }

  private get options(): GraphRequestOptions {
    return graphOptions(this.deps.sleep, this.deps.apiBase);
  }

  accountKey(account: MicrosoftAccount): string {
    return account.id;
  }

  accountLabel(id: string): string | undefined {
    return this.accounts.find((a) => a.id === id)?.label;
  }

  secretKey(id: string): string {
    return `microsoft/${id}`;
  }

  persist(): void {
    this.deps.storage.saveJSON(MICROSOFT_ACCOUNTS_KEY, this.accounts);
  }

  parseKey(key: string) {
    return MicrosoftCalendarKey.parse(key);
  }

  override markStale(): void {
    this.staleGeneration += 1;
    super.markStale();
  }

  /** Drops the cached access token after a 401 from Graph, so the next refresh asks for a new one. */
  forgetTokenOn401(id: string, error: unknown): boolean {
    if (!(error instanceof GraphError) || error.kind !== "http" || error.status !== 401) return false;
    this.tokens.delete(id);
    return true;
  }

  async requestToken(form: Record<string, string>): Promise<OAuthToken> {
    const result = await this.deps.tokenPost("/token", form);
    if (result === undefined || result === null) throw new Error("token endpoint unavailable in this build");
    const parsed = parseTokenResponse(result.status, result.body, this.deps.now());
    if (!parsed.ok) throw new MicrosoftTokenError(parsed.error, result.status, parsed.description);
    return parsed.token;
  }

  protected localTokenError(code: string): Error {
    return new MicrosoftTokenError(code, 0);
  }

  protected redirectUri(port: number): string {
    return `http://localhost:${port}`;
  }

  protected authorizeUrl(flow: SignInFlow, challenge: string): string {
    return microsoftAuthorizeUrl(this.deps.authorizeBase, this.deps.config!.clientId, flow, challenge);
  }

  protected exchangeForm(code: string, flow: SignInFlow) {
    return microsoftExchangeForm(this.deps.config!, code, flow.verifier, flow.redirectUri);
  }

  protected refreshForm(refreshToken: string) {
    return microsoftRefreshForm(this.deps.config!, refreshToken);
  }

  protected async identify(token: OAuthToken): Promise<Identity<MicrosoftAccount, GraphCalendar>> {
    const me = await getGraphMe(this.deps.get, token.accessToken, this.options);
    if (!isValidGraphUserId(me.id)) throw new Error("unexpected Graph user id");
    const calendars = await listGraphCalendars(this.deps.get, token.accessToken, this.options);
    if (this.connectCancelled) return { kind: "cancelled" };
    return {
      kind: "account",
      key: me.id,
      record: { id: me.id, label: graphAccountLabel(me), needsReauth: false },
      calendars,
    };
  }

  protected redirectFailureKind(check: Extract<RedirectCheck, { ok: false }>): ConnectError {
    if (isAdminConsentDescription(check.description)) return "adminConsentRequired";
    return check.reason === "denied" ? "cancelled" : "failed";
  }

  protected flowFailureKind(error: unknown): ConnectError {
    return error instanceof MicrosoftTokenError && error.adminConsentRequired ? "adminConsentRequired" : "failed";
  }

  protected redirectWarning(check: Extract<RedirectCheck, { ok: false }>): string {
    return `⚠️ Microsoft sign-in ended: ${check.reason}${check.detail ? ` (${check.detail})` : ""}`;
  }

  protected listCalendars(accessToken: string): Promise<GraphCalendar[]> {
    return listGraphCalendars(this.deps.get, accessToken, this.options);
  }

  protected async listEvents(accessToken: string, calendarKey: string, calendarId: string, from: Date, to: Date) {
    const events = await listGraphEvents(this.deps.get, accessToken, calendarId, from, to, this.options);
    return events.map((e) => MicrosoftEventMapper.map(e, calendarKey)).filter((e): e is ProviderEvent => e !== null);
  }

  protected afterCalendarListFailure(id: string, error: unknown): boolean {
    return !this.forgetTokenOn401(id, error);
  }

  protected afterEventsFailure(id: string, error: unknown): void {
    this.forgetTokenOn401(id, error);
  }

  protected tokenErrorNeedsReauth(error: unknown): boolean {
    return error instanceof MicrosoftTokenError && error.needsReauth;
  }

  protected refreshStartMark(): number {
    return this.staleGeneration;
  }

  protected refreshStamp(startMark: number): number | null {
    return this.staleGeneration === startMark ? this.deps.now() : null;
  }

  /** Forgets an account. Microsoft offers no revocation for this kind of app, so none is sent. */
  async removeAccount(id: string): Promise<void> {
    await this.removeStoredAccount(id, null);
  }
}
