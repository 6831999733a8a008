// The Microsoft account store: sign-in with the shared flow, the stored account list and the Graph
// reads that the events store asks for; a 401 from Graph drops the cached access token.

import type { MicrosoftConfig } from "../../../shared/config";
import { AccountStore, type Identity, type SignInFlow } from "../accountStore";
import { type ConnectError, type OAuthToken, parseTokenResponse, type RedirectCheck } from "../oauth";
import {
  type AccountStoreDeps,
  type GraphCalendar,
  makeCalendarKey,
  parseCalendarKey,
  type ProviderEvent,
} from "../types";
import {
  getGraphMe,
  GraphError,
  graphOptions,
  type GraphRequestOptions,
  isAdminConsentDescription,
  listGraphCalendars,
  listGraphEvents,
  microsoftAuthorizeUrl,
  microsoftExchangeForm,
  microsoftRefreshForm,
  MicrosoftTokenError,
} from "./client";
import { decodeStoredAccounts, isValidGraphUserId, type MicrosoftAccount } from "./decoders";
import { graphAccountLabel, MicrosoftEventMapper } from "./mapping";

export const MICROSOFT_ACCOUNTS_KEY = "microsoftAccounts";

const PREFIX = "microsoft:";

export const MicrosoftCalendarKey = {
  make: (id: string, calendarId: string) => makeCalendarKey(PREFIX, id, calendarId),
  parse: (key: string) => parseCalendarKey(PREFIX, key),
};

export class MicrosoftAccountManager extends AccountStore<MicrosoftConfig, MicrosoftAccount, GraphCalendar> {
  protected readonly providerWord = "Microsoft" as const;
  protected readonly pinReason = "microsoft" as const;
  staleGeneration = 0;

  constructor(deps: AccountStoreDeps<MicrosoftConfig>) {
    super(deps);
    this.accounts = decodeStoredAccounts(deps.storage.loadJSON(MICROSOFT_ACCOUNTS_KEY));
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
