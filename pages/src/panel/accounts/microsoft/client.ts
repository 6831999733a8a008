// Microsoft's sign-in addresses and token forms, and the Graph reads: retries on throttling, next
// links held to the Graph host, and a bound on the number of pages.

import type { MicrosoftConfig } from "../../../shared/config";
import { DecodeError } from "../../../shared/decode";
import type { SignInFlow } from "../accountStore";
import { type ApiGet, createFetchGet, isoUtc } from "../types";
import {
  decodeCalendarsPage,
  decodeGraphEventsPage,
  decodeGraphUser,
  type GraphPage,
  type GraphUser,
} from "./decoders";

export const MICROSOFT_SCOPES = ["offline_access", "User.Read", "Calendars.Read", "openid", "profile", "email"];
const REAUTH_CODES = new Set(["invalid_grant", "interaction_required", "consent_required", "login_required"]);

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
      if (error instanceof DecodeError) throw new GraphError("malformed");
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
export async function getGraphMe(get: ApiGet, accessToken: string, options: GraphRequestOptions): Promise<GraphUser> {
  const url = graphUrl(options.base, "me", [["$select", "id,mail,userPrincipalName,displayName"]]);
  const json = await graphRead(get, url, accessToken, options);
  try {
    return decodeGraphUser(json);
  } catch (error) {
    if (error instanceof DecodeError) throw new GraphError("malformed");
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
