// The Google account store: sign-in with the shared flow, the stored account list and the reads
// that the events store asks for.

import type { GoogleConfig } from "../../../shared/config";
import { AccountStore, type Identity, type SignInFlow } from "../accountStore";
import { type ConnectError, type OAuthToken, parseTokenResponse, type RedirectCheck } from "../oauth";
import {
  type AccountStoreDeps,
  type GoogleCalendarEntry,
  makeCalendarKey,
  parseCalendarKey,
  type ProviderEvent,
} from "../types";
import {
  GoogleTokenError,
  googleAuthorizeUrl,
  googleExchangeForm,
  googleRefreshForm,
  listGoogleCalendars,
  listGoogleEvents,
} from "./client";
import { decodeStoredAccounts, type GoogleAccount } from "./decoders";
import { GoogleEventMapper } from "./mapping";

export const GOOGLE_ACCOUNTS_KEY = "googleAccounts";

const PREFIX = "google:";

export const GoogleCalendarKey = {
  make: (email: string, calendarId: string) => makeCalendarKey(PREFIX, email, calendarId),
  parse: (key: string) => parseCalendarKey(PREFIX, key),
};

export class GoogleAccountManager extends AccountStore<GoogleConfig, GoogleAccount, GoogleCalendarEntry> {
  protected readonly providerWord = "Google" as const;
  protected readonly pinReason = "google" as const;

  constructor(deps: AccountStoreDeps<GoogleConfig>) {
    super(deps);
    this.accounts = decodeStoredAccounts(deps.storage.loadJSON(GOOGLE_ACCOUNTS_KEY));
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
