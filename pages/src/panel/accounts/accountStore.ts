// The base of the Google and Microsoft account stores: the sign-in flow with its loopback redirect,
// redirect routing, token reuse and refresh, and the refresh cycle of calendar lists and events.
// The providers fill in addresses, forms, error kinds and the reading of their APIs.

import type { RedirectPayload } from "../../shared/bridge";
import { ObservableStore } from "../../shared/store";
import {
  checkRedirectQuery,
  codeChallenge,
  type ConnectError,
  isTokenFresh,
  makeCodeVerifier,
  makeOAuthState,
  type OAuthToken,
  type RedirectCheck,
  type RedirectOutcome,
} from "./oauth";
import { type AccountStoreDeps, errorMessage, type ProviderEvent } from "./types";

export interface SignInFlow {
  verifier: string;
  state: string;
  redirectUri: string;
}

/** What identifying a new account yields, or the reason it cannot be connected. */
export type Identity<Account, Entry> =
  { kind: "account"; key: string; record: Account; calendars: Entry[] } | { kind: "error"; error: ConnectError } | { kind: "cancelled" };

/** Length of the refresh cycle: caches count as stale this long after a refresh. */
export const REFRESH_INTERVAL_MS = 300_000;

export abstract class AccountStore<Config, Account extends { needsReauth: boolean }, Entry> extends ObservableStore {
  isAuthorizing = false;
  connectError: ConnectError | null = null;
  connectCancelled = false;
  pendingRedirects = new Map<number, (outcome: RedirectOutcome) => void>();
  pendingPort: number | null = null;
  started = false;
  tokens = new Map<string, OAuthToken>();

  accounts: Account[] = [];
  calendarsByAccount = new Map<string, Entry[]>();
  eventsByCalendar = new Map<string, ProviderEvent[]>();
  lastRefresh: number | null = null;
  isRefreshing = false;
  failedCalendars = new Set<string>();
  /** The running refresh, while one runs. */
  refreshTask: Promise<void> | null = null;
  /** Why the last removal of an account failed, by account key, until it is tried again. */
  removeErrors = new Map<string, string>();

  protected abstract readonly providerWord: "Google" | "Microsoft";
  protected abstract readonly pinReason: "google" | "microsoft";

  constructor(protected readonly deps: AccountStoreDeps<Config>) {
    super();
  }

  // ---- Provider hooks ----------------------------------------------------------------------------

  abstract accountKey(account: Account): string;
  abstract secretKey(accountKey: string): string;
  abstract persist(): void;
  abstract requestToken(form: Record<string, string>): Promise<OAuthToken>;
  /** The provider's token error with a code and status 0, for failures found by the page itself. */
  protected abstract localTokenError(code: string): Error;
  protected abstract redirectUri(port: number): string;
  protected abstract authorizeUrl(flow: SignInFlow, challenge: string): string;
  protected abstract exchangeForm(code: string, flow: SignInFlow): Record<string, string>;
  protected abstract refreshForm(refreshToken: string): Record<string, string>;
  protected abstract identify(token: OAuthToken): Promise<Identity<Account, Entry>>;
  protected abstract redirectFailureKind(check: Extract<RedirectCheck, { ok: false }>): ConnectError;
  protected abstract flowFailureKind(error: unknown): ConnectError;
  protected abstract redirectWarning(check: Extract<RedirectCheck, { ok: false }>): string;
  abstract parseKey(key: string): { account: string; calendarId: string } | null;
  protected abstract listCalendars(accessToken: string): Promise<Entry[]>;
  protected abstract listEvents(
    accessToken: string,
    calendarKey: string,
    calendarId: string,
    from: Date,
    to: Date,
  ): Promise<ProviderEvent[]>;
  /** Whether the account's events are still read after its calendar list failed. */
  protected abstract afterCalendarListFailure(accountKey: string, error: unknown): boolean;
  protected abstract afterEventsFailure(accountKey: string, error: unknown): void;
  protected abstract tokenErrorNeedsReauth(error: unknown): boolean;
  /** Called when a refresh ends; decides what `lastRefresh` becomes. */
  protected abstract refreshStamp(startMark: number): number | null;
  protected abstract refreshStartMark(): number;

  // ---- Basics ------------------------------------------------------------------------------------

  isConfigured(): boolean {
    return this.deps.config !== null;
  }

  hasAccount(key: string): boolean {
    return this.accounts.some((account) => this.accountKey(account) === key);
  }

  markStale(): void {
    this.lastRefresh = null;
    this.changed();
  }

  start(): void {
    if (this.started) return;
    this.started = true;
    void this.deps.onRedirect((payload) => this.routeRedirect(payload));
    void this.deps.onSystemStateChanged(() => this.markStale());
  }

  routeRedirect(payload: RedirectPayload): void {
    const resolve = this.pendingRedirects.get(payload.port);
    this.pendingRedirects.delete(payload.port);
    if (this.pendingPort === payload.port) this.pendingPort = null;
    if (!resolve) return;
    resolve(payload.query === null ? { kind: "timeout" } : { kind: "redirect", query: payload.query });
  }

  private async pin(pinned: boolean): Promise<void> {
    try {
      await this.deps.setPanelPinned(pinned, this.pinReason);
    } catch {
      // A panel that hides on losing the focus during a sign-in is an inconvenience, not a failure.
    }
  }

  private logCancelled(): void {
    this.deps.log.log(`${this.providerWord} sign-in cancelled from the flyout`);
  }

  // ---- Sign-in -----------------------------------------------------------------------------------

  async connectAccount(): Promise<boolean> {
    if (this.deps.config === null) {
      this.connectError = "notConfigured";
      this.changed();
      return false;
    }
    if (this.isAuthorizing) return false;
    this.isAuthorizing = true;
    this.connectError = null;
    this.connectCancelled = false;
    this.changed();
    await this.pin(true);
    try {
      return await this.runFlow();
    } catch (error) {
      this.deps.log.error(`❌ ${this.providerWord} connect failed`, errorMessage(error));
      if (!this.connectCancelled) this.connectError = this.flowFailureKind(error);
      return false;
    } finally {
      const port = this.pendingPort;
      if (port !== null) {
        this.pendingRedirects.delete(port);
        try {
          await this.deps.cancelListen(port);
        } catch {
          // The listener ends by itself after its life; nothing more to do here.
        }
      }
      this.pendingPort = null;
      this.connectCancelled = false;
      this.isAuthorizing = false;
      await this.pin(false);
      this.changed();
    }
  }

  private async runFlow(): Promise<boolean> {
    const state = makeOAuthState();
    const port = await this.deps.listen(state);
    if (port === undefined || port === null) throw new Error("loopback listener unavailable");
    const flow: SignInFlow = { verifier: makeCodeVerifier(), state, redirectUri: this.redirectUri(port) };
    const redirect = new Promise<RedirectOutcome>((resolve) => this.pendingRedirects.set(port, resolve));
    this.pendingPort = port;
    if (this.connectCancelled) {
      this.logCancelled();
      return false;
    }

    await this.deps.openUrl(this.authorizeUrl(flow, codeChallenge(flow.verifier)));
    await this.pin(false);

    const outcome = await redirect;
    if (outcome.kind === "cancelled") {
      this.logCancelled();
      return false;
    }
    if (outcome.kind === "timeout") {
      this.connectError = "timedOut";
      return false;
    }
    const check = checkRedirectQuery(outcome.query, flow.state);
    if (!check.ok) {
      this.connectError = this.redirectFailureKind(check);
      this.deps.log.warn(this.redirectWarning(check));
      return false;
    }

    const token = await this.requestToken(this.exchangeForm(check.code, flow));
    if (this.connectCancelled) {
      this.logCancelled();
      return false;
    }
    if (token.refreshToken === null) {
      this.connectError = "noRefreshToken";
      return false;
    }

    const identity = await this.identify(token);
    if (identity.kind === "cancelled" || this.connectCancelled) {
      this.logCancelled();
      return false;
    }
    if (identity.kind === "error") {
      this.connectError = identity.error;
      return false;
    }

    // The secret goes first: when it cannot be written, nothing of the account is kept.
    await this.deps.secretSet(this.secretKey(identity.key), token.refreshToken);
    this.tokens.set(identity.key, token);
    this.accounts = [...this.accounts.filter((a) => this.accountKey(a) !== identity.key), identity.record];
    this.calendarsByAccount.set(identity.key, identity.calendars);
    this.persist();
    this.deps.accountConnected();
    this.deps.log.log(`✅ ${this.providerWord} account connected: ${identity.calendars.length} calendars`);
    this.markStale();
    return true;
  }

  async cancelConnect(): Promise<void> {
    if (!this.isAuthorizing) return;
    this.connectCancelled = true;
    const port = this.pendingPort;
    if (port === null) return;
    const resolve = this.pendingRedirects.get(port);
    this.pendingRedirects.delete(port);
    this.pendingPort = null;
    resolve?.({ kind: "cancelled" });
    try {
      await this.deps.cancelListen(port);
    } catch {
      // As in the flow's final steps: the listener ends by itself.
    }
  }

  // ---- Tokens ------------------------------------------------------------------------------------

  async freshToken(key: string): Promise<string> {
    const cached = this.tokens.get(key);
    if (cached && isTokenFresh(cached, this.deps.now())) return cached.accessToken;

    const secretKey = this.secretKey(key);
    let stored: string | null = null;
    try {
      stored = (await this.deps.secretGet(secretKey)) ?? null;
    } catch (error) {
      this.deps.log.error(`❌ Stored ${this.providerWord} token unreadable`, errorMessage(error));
    }
    if (this.deps.config === null || !stored) throw this.localTokenError("invalid_grant");

    const token = await this.requestToken(this.refreshForm(stored));
    if (!this.hasAccount(key)) throw this.localTokenError("account_removed");
    if (token.refreshToken !== null && token.refreshToken !== stored) {
      await this.storeRotatedToken(key, stored, token.refreshToken);
    }
    this.tokens.set(key, { ...token, refreshToken: token.refreshToken ?? stored });
    return token.accessToken;
  }

  /** The stored secret, or null when there is none or it cannot be read. */
  private async storedSecretOrNull(secretKey: string): Promise<string | null> {
    try {
      return (await this.deps.secretGet(secretKey)) ?? null;
    } catch {
      return null;
    }
  }

  private async storeRotatedToken(key: string, used: string, rotated: string): Promise<void> {
    const secretKey = this.secretKey(key);
    // A sign-in of the same account may have stored a newer token while this refresh ran, and a
    // removal may have deleted it: only the token that was used is replaced.
    if ((await this.storedSecretOrNull(secretKey)) === used) await this.deps.secretSet(secretKey, rotated);
    if (!this.hasAccount(key)) {
      try {
        await this.deps.secretDelete(secretKey);
      } catch {
        // Nothing reads the secret of an account that is no longer listed.
      }
      throw this.localTokenError("account_removed");
    }
  }

  // ---- Refresh -----------------------------------------------------------------------------------

  /** Starts a refresh of the given calendars when one is due; returns at once. */
  refreshIfNeeded(calendarKeys: ReadonlySet<string>, from: Date, to: Date): void {
    const keys = [...calendarKeys].filter((key) => this.parseKey(key) !== null);
    const now = this.deps.now();
    const dueByTime = this.lastRefresh === null || now - this.lastRefresh >= REFRESH_INTERVAL_MS;
    const dueByNew = keys.some((key) => !this.eventsByCalendar.has(key) && !this.failedCalendars.has(key));
    if (this.accounts.length === 0 || this.isRefreshing || !(dueByTime || dueByNew)) return;
    this.isRefreshing = true;
    this.refreshTask = this.refresh(keys, from, to)
      .catch((error: unknown) => {
        this.deps.log.error(`❌ ${this.providerWord} refresh failed`, errorMessage(error));
      })
      .finally(() => {
        this.isRefreshing = false;
        this.refreshTask = null;
        this.changed();
      });
  }

  private async refresh(keys: string[], from: Date, to: Date): Promise<void> {
    const mark = this.refreshStartMark();
    const events = new Map<string, ProviderEvent[]>();
    for (const key of keys) {
      const old = this.eventsByCalendar.get(key);
      if (old) events.set(key, old);
    }
    const failed = new Set(keys);
    const word = this.providerWord;

    for (const account of [...this.accounts]) {
      if (account.needsReauth) continue;
      const accountKey = this.accountKey(account);
      let accessToken: string;
      try {
        accessToken = await this.freshToken(accountKey);
      } catch (error) {
        if (this.tokenErrorNeedsReauth(error)) {
          const current = this.accounts.find((a) => this.accountKey(a) === accountKey);
          if (current) {
            current.needsReauth = true;
            this.persist();
          }
        }
        this.deps.log.error(`❌ ${word} token refresh failed`, errorMessage(error));
        continue;
      }

      let readEvents = true;
      try {
        const calendars = await this.listCalendars(accessToken);
        if (this.hasAccount(accountKey)) this.calendarsByAccount.set(accountKey, calendars);
      } catch (error) {
        this.deps.log.error(`❌ ${word} calendar list failed`, errorMessage(error));
        readEvents = this.afterCalendarListFailure(accountKey, error);
      }
      if (!readEvents) continue;

      for (const key of keys) {
        const parsed = this.parseKey(key);
        if (!parsed || parsed.account !== accountKey) continue;
        try {
          events.set(key, await this.listEvents(accessToken, key, parsed.calendarId, from, to));
          failed.delete(key);
        } catch (error) {
          this.afterEventsFailure(accountKey, error);
          this.deps.log.error(`❌ ${word} events fetch failed`, errorMessage(error));
        }
      }
    }

    this.lastRefresh = this.refreshStamp(mark);
    this.failedCalendars = failed;
    const connected = new Map<string, ProviderEvent[]>();
    for (const [key, list] of events) {
      const parsed = this.parseKey(key);
      if (parsed && this.hasAccount(parsed.account)) connected.set(key, list);
    }
    this.eventsByCalendar = connected;
  }

  /**
   * Removes an account: with `revoke`, the stored token is read and revoked first. When the secret
   * store cannot be read or changed, the account stays listed with its settings and the reason is kept
   * for its row, so that nothing is lost and the removal can be tried again.
   */
  protected async removeStoredAccount(key: string, revoke: ((token: string) => Promise<unknown>) | null): Promise<void> {
    const secretKey = this.secretKey(key);
    if (this.removeErrors.delete(key)) this.changed();
    try {
      const stored = revoke ? ((await this.deps.secretGet(secretKey)) ?? null) : null;
      if (stored && revoke) {
        try {
          await revoke(stored);
        } catch {
          // The account is forgotten whether or not the provider heard of it.
        }
      }
      await this.deps.secretDelete(secretKey);
    } catch (error) {
      this.deps.log.error(`❌ ${this.providerWord} account removal failed`, errorMessage(error));
      this.removeErrors.set(key, `Couldn't remove this account: ${errorMessage(error)}`);
      this.changed();
      return;
    }
    this.forgetAccount(key);
  }

  /**
   * Forgets an account whose removal failed, leaving its token in the secret store: the way out while
   * that store cannot be used at all (no Secret Service, a keyring that cannot be unlocked). Only an
   * account whose failed removal is still reported is forgotten.
   */
  forgetAccountAnyway(key: string): void {
    if (!this.removeErrors.has(key)) return;
    this.deps.log.warn(`⚠️ ${this.providerWord} account forgotten; its token stays in the secret store`);
    this.forgetAccount(key);
  }

  /** Forgets everything of an account that the page holds (its secret is the provider's business). */
  protected forgetAccount(key: string): void {
    this.removeErrors.delete(key);
    this.tokens.delete(key);
    this.accounts = this.accounts.filter((a) => this.accountKey(a) !== key);
    this.calendarsByAccount.delete(key);
    for (const calendarKey of [...this.eventsByCalendar.keys()]) {
      if (this.parseKey(calendarKey)?.account === key) this.eventsByCalendar.delete(calendarKey);
    }
    const settings = this.deps.calendarSettings;
    for (const config of [...settings.configs]) {
      if (this.parseKey(config.calendarId)?.account === key) settings.removeCalendar(config.calendarId);
    }
    this.persist();
    this.changed();
  }
}
