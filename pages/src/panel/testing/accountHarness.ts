// A harness for the account stores' tests: every outside operation recorded, the secret store a
// map, redirects and token replies fed by the test.

import type { RedirectPayload, TokenPostResult } from "../../shared/bridge";
import type { AccountStoreDeps, ApiResponse } from "../accounts/types";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface Line {
  level: "log" | "warn" | "error";
  text: string;
}

export const json = (status: number, body: unknown, retryAfter: string | null = null): ApiResponse => ({
  status,
  json: body,
  retryAfter,
});

export const tokenReply = (status: number, body: unknown): TokenPostResult => ({
  status,
  body: typeof body === "string" ? body : JSON.stringify(body),
});

export class AccountHarness<Config> {
  readonly calls: Call[] = [];
  readonly lines: Line[] = [];
  readonly secrets = new Map<string, string>();
  readonly stored = new Map<string, unknown>();
  readonly sleeps: number[] = [];
  readonly removedCalendars: string[] = [];
  readonly configs: { calendarId: string }[] = [];
  /** Token-endpoint replies in order; a promise holds its reply back until the test settles it. */
  readonly tokenReplies: (TokenPostResult | undefined | Error | Promise<TokenPostResult>)[] = [];
  now = 1_700_000_000_000;
  nextPort = 41000;
  analyticsEvents = 0;
  /** Answers GETs; tests replace it. */
  route: (url: string, token: string) => ApiResponse | Promise<ApiResponse> = () => json(404, null);
  /** The listen command; tests replace it to delay or fail. */
  listenImpl: (state: string) => Promise<number | undefined> = async () => this.nextPort++;
  secretGetImpl: (key: string) => Promise<string | null | undefined> = async (key) => this.secrets.get(key) ?? null;
  secretSetImpl: (key: string, value: string) => Promise<unknown> = async (key, value) => this.secrets.set(key, value);
  secretDeleteImpl: (key: string) => Promise<unknown> = async (key) => this.secrets.delete(key);
  private redirectHandler: ((payload: RedirectPayload) => void) | null = null;
  private systemHandler: ((payload: unknown) => void) | null = null;

  constructor(
    private readonly config: Config | null,
    private readonly bases = { api: "https://api.test/v", auth: "https://auth.test/base" },
  ) {}

  private record(cmd: string, args: Record<string, unknown> = {}) {
    this.calls.push({ cmd, args });
  }

  commands(name?: string): Call[] {
    return name === undefined ? this.calls : this.calls.filter((c) => c.cmd === name);
  }

  text(level?: Line["level"]): string[] {
    return this.lines.filter((l) => level === undefined || l.level === level).map((l) => l.text);
  }

  redirect(port: number, query: string | null): void {
    this.redirectHandler?.({ port, query });
  }

  systemStateChanged(): void {
    this.systemHandler?.({ reason: "resume", driftMs: 0 });
  }

  /** The state that the flow gave the last listen command. */
  lastState(): string {
    return String(this.commands("listen").at(-1)?.args.expectedState);
  }

  deps(): AccountStoreDeps<Config> {
    const line =
      (level: Line["level"]) =>
      (...parts: unknown[]) =>
        this.lines.push({ level, text: parts.map((p) => (typeof p === "string" ? p : String(p))).join(" ") });
    return {
      config: this.config,
      get: async (url, token) => {
        this.record("get", { url, token });
        return this.route(url, token);
      },
      tokenPost: async (path, form) => {
        this.record("tokenPost", { path, form });
        const reply = this.tokenReplies.shift();
        if (reply instanceof Error) throw reply;
        return reply;
      },
      listen: (expectedState) => {
        this.record("listen", { expectedState });
        return this.listenImpl(expectedState);
      },
      cancelListen: async (port) => this.record("cancelListen", { port }),
      onRedirect: async (handler) => {
        this.redirectHandler = handler;
      },
      onSystemStateChanged: async (handler) => {
        this.systemHandler = handler;
      },
      openUrl: async (url) => this.record("openUrl", { url }),
      setPanelPinned: async (pinned, reason) => this.record("setPanelPinned", { pinned, reason }),
      secretGet: (key) => {
        this.record("secretGet", { key });
        return this.secretGetImpl(key);
      },
      secretSet: (key, value) => {
        this.record("secretSet", { key, value });
        return this.secretSetImpl(key, value);
      },
      secretDelete: async (key) => {
        this.record("secretDelete", { key });
        await this.secretDeleteImpl(key);
      },
      now: () => this.now,
      sleep: async (ms) => {
        this.sleeps.push(ms);
      },
      storage: {
        loadJSON: (key) => (this.stored.has(key) ? structuredClone(this.stored.get(key)) : null),
        saveJSON: (key, value) => this.stored.set(key, structuredClone(value)),
      },
      log: { log: line("log"), warn: line("warn"), error: line("error") },
      accountConnected: () => {
        this.analyticsEvents += 1;
      },
      calendarSettings: {
        configs: this.configs,
        removeCalendar: (id) => {
          this.removedCalendars.push(id);
          const index = this.configs.findIndex((c) => c.calendarId === id);
          if (index >= 0) this.configs.splice(index, 1);
        },
      },
      apiBase: this.bases.api,
      authorizeBase: this.bases.auth,
    };
  }
}

/** Lets every queued continuation run. */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
}
