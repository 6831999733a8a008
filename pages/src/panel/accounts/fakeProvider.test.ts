// Sign-in and calendar reads end to end against the fake provider server over real HTTP. The page
// side is the real bridge, stores and fetch; a small stand-in for the core answers the bridge's
// commands with a real loopback listener, real token posts and an in-memory secret store, and a
// "browser" follows the authorisation address to that listener.

import { createServer, type Server } from "node:http";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { type FakeProvider, startFakeProvider } from "../../../../tools/fake-provider/server.mjs";
import { createNativeBridge, type ShellHost } from "../../shared/bridge";
import { parseGoogleConfig, parseMicrosoftConfig } from "../../shared/config";
import { createAccountStores } from "./wiring";

interface Listener {
  servers: Server[];
  port: number;
}

/** What the core does for sign-in, enough for the pages: listeners, token posts, secrets. */
class CoreStandIn implements ShellHost {
  readonly shell = true as const;
  readonly label = "panel";
  readonly secrets = new Map<string, string>();
  readonly handlers = new Map<string, ((payload: unknown) => void)[]>();
  readonly listeners = new Map<number, Listener>();
  readonly invoked: string[] = [];
  readonly browsing: Promise<void>[] = [];

  constructor(private readonly fake: FakeProvider) {}

  private emit(event: string, payload: unknown) {
    for (const handler of this.handlers.get(event) ?? []) handler(payload);
  }

  private async startListener(provider: "google" | "microsoft", expectedState: string): Promise<number> {
    const entry: Listener = { servers: [], port: 0 };
    const handle = (req: import("node:http").IncomingMessage, res: import("node:http").ServerResponse) => {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      if (url.searchParams.get("state") !== expectedState) {
        res.writeHead(400).end("state mismatch");
        return;
      }
      res.writeHead(200, { "Content-Type": "text/html" }).end("<p>You can close this window.</p>");
      this.stopListener(entry.port);
      this.emit(`${provider}-oauth-redirect`, { query: url.search.slice(1), port: entry.port });
    };
    const v4 = createServer(handle);
    await new Promise<void>((resolve) => v4.listen(0, "127.0.0.1", resolve));
    entry.port = (v4.address() as { port: number }).port;
    entry.servers.push(v4);
    if (provider === "microsoft") {
      // "localhost" may resolve to either loopback address.
      const v6 = createServer(handle);
      await new Promise<void>((resolve) => {
        v6.once("error", () => resolve());
        v6.listen(entry.port, "::1", () => {
          entry.servers.push(v6);
          resolve();
        });
      });
    }
    this.listeners.set(entry.port, entry);
    return entry.port;
  }

  stopListener(port: number) {
    const entry = this.listeners.get(port);
    this.listeners.delete(port);
    for (const server of entry?.servers ?? []) {
      server.closeAllConnections();
      server.close();
    }
  }

  private async post(url: string, form: Record<string, string>) {
    const response = await fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams(form).toString(),
    });
    return { status: response.status, body: await response.text() };
  }

  /** The user's browser: follows the authorisation page's redirect to the loopback listener. */
  private browse(url: string): void {
    this.browsing.push(
      (async () => {
        const page = await fetch(url, { redirect: "manual" });
        const location = page.headers.get("location");
        if (page.status !== 302 || location === null) return;
        await fetch(location).then((r) => r.text());
      })(),
    );
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.invoked.push(cmd);
    switch (cmd) {
      case "google_oauth_listen":
        return this.startListener("google", String(args.expectedState));
      case "microsoft_oauth_listen":
        return this.startListener("microsoft", String(args.expectedState));
      case "google_oauth_cancel":
      case "microsoft_oauth_cancel":
        this.stopListener(Number(args.port));
        return null;
      case "google_token_post":
        return this.post(`${this.fake.googleOAuthOrigin}${String(args.path)}`, args.form as Record<string, string>);
      case "microsoft_token_post":
        return this.post(this.fake.microsoftTokenEndpoint, args.form as Record<string, string>);
      case "secret_get":
        return this.secrets.get(String(args.key)) ?? null;
      case "secret_set":
        this.secrets.set(String(args.key), String(args.value));
        return null;
      case "secret_delete":
        this.secrets.delete(String(args.key));
        return null;
      case "set_panel_pinned":
        return null;
      case "plugin:opener|open_url":
        this.browse(String(args.url));
        return null;
      default:
        throw new Error(`unexpected command ${cmd}`);
    }
  }

  async listen(event: string, handler: (payload: unknown) => void) {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), handler]);
    return () => undefined;
  }

  close() {
    for (const port of [...this.listeners.keys()]) this.stopListener(port);
  }
}

let fake: FakeProvider;
let core: CoreStandIn;

function pageStores() {
  core = new CoreStandIn(fake);
  const bridge = createNativeBridge({
    host: core,
    debug: () => undefined,
    warn: () => undefined,
    openWindow: () => undefined,
    loadNotifications: () => Promise.reject(new Error("unused")),
  });
  const stored = new Map<string, unknown>();
  const configs: { calendarId: string }[] = [];
  const lines: string[] = [];
  const log = (...parts: unknown[]) => lines.push(parts.map(String).join(" "));
  const stores = createAccountStores({
    bridge,
    google: parseGoogleConfig(fake.scenario.google.clientId, fake.scenario.google.clientSecret ?? undefined),
    microsoft: parseMicrosoftConfig(fake.scenario.microsoft.clientId.toUpperCase()),
    endpoints: fake.pageEndpoints,
    storage: { loadJSON: (k) => stored.get(k) ?? null, saveJSON: (k, v) => stored.set(k, structuredClone(v)) },
    log: { log, warn: log, error: log },
    calendarSettings: {
      configs,
      removeCalendar: (id) => {
        const i = configs.findIndex((c) => c.calendarId === id);
        if (i >= 0) configs.splice(i, 1);
      },
    },
    analytics: { googleAccountConnected: () => undefined, microsoftAccountConnected: () => undefined },
  });
  stores.googleAccountManager.start();
  stores.microsoftAccountManager.start();
  return { ...stores, stored, configs, lines };
}

const window = (): [Date, Date] => {
  const from = new Date();
  from.setHours(0, 0, 0, 0);
  const to = new Date(from);
  to.setDate(to.getDate() + 2);
  return [from, to];
};

beforeAll(async () => {
  fake = await startFakeProvider();
  // A desktop client's secret, which the fake then requires in every Google token request.
  fake.scenario.google.clientSecret = "GOCSPX-abcdefghijklmnopqrstuvwxyz01";
});

afterEach(() => {
  core?.close();
  fake.requests.length = 0;
  Object.assign(fake.behaviour, {
    pageSize: 100,
    throttle: 0,
    retryAfter: "0",
    badNextLink: false,
    authorizeError: null,
    tokenError: null,
    omitRefreshToken: false,
  });
});

afterAll(async () => {
  await fake.close();
});

describe("against the fake provider", () => {
  it("connects a Google account, reads its calendars and events page by page, and removes it", async () => {
    fake.behaviour.pageSize = 1;
    const { googleAccountManager: google, configs } = pageStores();
    expect(await google.connectAccount()).toBe(true);
    const email = fake.scenario.google.email;
    const secret = core.secrets.get(`google/${email}`);
    expect(secret).toMatch(/^google-rt-/);
    expect(google.calendarsByAccount.get(email)?.map((c) => c.id)).toEqual(fake.scenario.google.calendars.map((c) => c.id));

    const key = `google:${email}:${email}`;
    configs.push({ calendarId: key });
    google.refreshIfNeeded(new Set([key]), ...window());
    await google.refreshTask;
    const events = google.eventsByCalendar.get(key)!;
    expect(events.map((e) => [e.title, e.meetingLink])).toEqual([["Design review", "https://meet.google.com/abc-defg-hij"]]);
    expect(fake.requests.filter((r) => r.path.endsWith("/events")).length).toBe(2);

    await google.removeAccount(email);
    expect(fake.revoked).toContain(secret);
    expect(core.secrets.has(`google/${email}`)).toBe(false);
    expect(configs).toEqual([]);
    expect(google.accounts).toEqual([]);
  });

  it("connects a Microsoft account through throttling and paging, with UTC times asked for", async () => {
    const { microsoftAccountManager: microsoft, configs } = pageStores();
    expect(await microsoft.connectAccount()).toBe(true);
    const id = String(fake.scenario.microsoft.me.id);
    expect(core.secrets.get(`microsoft/${id}`)).toMatch(/^microsoft-rt-/);
    expect(microsoft.accounts).toEqual([{ id, label: "grace@contoso.example", needsReauth: false }]);

    fake.behaviour.pageSize = 1;
    fake.behaviour.throttle = 2;
    const key = `microsoft:${id}:AAMkCal=`;
    configs.push({ calendarId: key });
    microsoft.refreshIfNeeded(new Set([key]), ...window());
    await microsoft.refreshTask;
    expect(microsoft.eventsByCalendar.get(key)?.map((e) => [e.title, e.meetingLink])).toEqual([
      ["Standup", "https://teams.microsoft.com/l/meetup-join/abc"],
    ]);
    expect(microsoft.calendarsByAccount.get(id)).toHaveLength(2);
    const graph = fake.requests.filter((r) => r.path.startsWith("/v1.0/"));
    expect(graph.every((r) => r.prefer === 'outlook.timezone="UTC", outlook.body-content-type="text"')).toBe(true);

    await microsoft.removeAccount(id);
    expect(core.secrets.size).toBe(0);
    expect(fake.requests.some((r) => r.path === "/revoke")).toBe(false);
  });

  it("refreshes an expired access token and stores the rotated refresh token", async () => {
    const { microsoftAccountManager: microsoft } = pageStores();
    expect(await microsoft.connectAccount()).toBe(true);
    const id = String(fake.scenario.microsoft.me.id);
    const first = core.secrets.get(`microsoft/${id}`);
    microsoft.tokens.get(id)!.expiresAt = Date.now();
    await microsoft.freshToken(id);
    const second = core.secrets.get(`microsoft/${id}`);
    expect(second).toMatch(/^microsoft-rt-/);
    expect(second).not.toBe(first);
    // The old token no longer works at the fake, as with a real rotating endpoint.
    microsoft.tokens.clear();
    core.secrets.set(`microsoft/${id}`, first!);
    await expect(microsoft.freshToken(id)).rejects.toMatchObject({ code: "invalid_grant", needsReauth: true });
  });

  it.each([
    ["Google", "denied", "cancelled"],
    ["Microsoft", "denied", "cancelled"],
    ["Microsoft", "adminConsent", "adminConsentRequired"],
  ] as const)("%s with an authorisation page that says %s ends with %s", async (provider, mode, kind) => {
    fake.behaviour.authorizeError = mode;
    const stores = pageStores();
    const store = provider === "Google" ? stores.googleAccountManager : stores.microsoftAccountManager;
    expect(await store.connectAccount()).toBe(false);
    expect(store.connectError).toBe(kind);
  });

  it("a code exchange without a refresh token ends with noRefreshToken", async () => {
    fake.behaviour.omitRefreshToken = true;
    const { googleAccountManager: google } = pageStores();
    expect(await google.connectAccount()).toBe(false);
    expect(google.connectError).toBe("noRefreshToken");
  });

  it("a next link off the Graph host fails the calendar and keeps it in the failed set", async () => {
    const { microsoftAccountManager: microsoft, lines } = pageStores();
    expect(await microsoft.connectAccount()).toBe(true);
    const id = String(fake.scenario.microsoft.me.id);
    fake.scenario.microsoft.events["AAMkOther="] = [{ id: "x1" }, { id: "x2" }];
    fake.behaviour.pageSize = 1;
    fake.behaviour.badNextLink = true;
    const key = `microsoft:${id}:AAMkOther=`;
    microsoft.refreshIfNeeded(new Set([key]), ...window());
    await microsoft.refreshTask;
    expect([...microsoft.failedCalendars]).toEqual([key]);
    expect(lines).toContain("❌ Microsoft events fetch failed Graph badNextLink");
  });

  it("a refused refresh flags the account for a new sign-in", async () => {
    const { googleAccountManager: google } = pageStores();
    expect(await google.connectAccount()).toBe(true);
    const email = fake.scenario.google.email;
    google.tokens.clear();
    fake.behaviour.tokenError = { status: 400, error: "invalid_grant" };
    google.refreshIfNeeded(new Set([`google:${email}:${email}`]), ...window());
    await google.refreshTask;
    expect(google.accounts[0]?.needsReauth).toBe(true);
  });

  it("the fake refuses a code exchange whose verifier does not match the challenge", async () => {
    const state = "s".repeat(22);
    const authorize = new URL(fake.pageEndpoints.googleAuthorize);
    Object.entries({
      client_id: fake.scenario.google.clientId,
      redirect_uri: "http://127.0.0.1:9",
      response_type: "code",
      code_challenge: "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
      code_challenge_method: "S256",
      state,
    }).forEach(([k, v]) => authorize.searchParams.set(k, v));
    const page = await fetch(authorize, { redirect: "manual" });
    const code = new URL(page.headers.get("location")!).searchParams.get("code")!;
    const post = (verifier: string) =>
      fetch(`${fake.googleOAuthOrigin}/token`, {
        method: "POST",
        body: new URLSearchParams({
          client_id: fake.scenario.google.clientId,
          grant_type: "authorization_code",
          code,
          code_verifier: verifier,
          redirect_uri: "http://127.0.0.1:9",
          client_secret: fake.scenario.google.clientSecret ?? "",
        }),
      }).then(async (r) => ({ status: r.status, body: (await r.json()) as { error?: string } }));
    expect(await post("wrong-verifier")).toMatchObject({ status: 400, body: { error: "invalid_grant" } });
  });
});

describe("a fake with a second listener for the pages", () => {
  let twin: FakeProvider;
  beforeAll(async () => {
    twin = await startFakeProvider({ httpPort: 0, behaviour: { pageSize: 1 } });
  });
  afterAll(async () => {
    await twin.close();
  });

  it("shares codes and tokens between its listeners and admits the pages' origin", async () => {
    const pages = twin.httpOrigin!;
    expect(pages).not.toBe(twin.origin);
    expect(twin.pageEndpoints.microsoftGraph).toBe(`${pages}/v1.0`);

    const preflight = await fetch(`${pages}/v1.0/me/calendars`, {
      method: "OPTIONS",
      headers: { Origin: "app://localhost", "Access-Control-Request-Headers": "authorization,prefer" },
    });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get("access-control-allow-origin")).toBe("app://localhost");
    expect(preflight.headers.get("access-control-allow-headers")).toBe("authorization,prefer");

    // The authorisation page on the pages' listener, the token endpoint on the other one.
    const authorize = new URL(twin.pageEndpoints.microsoftIdentity + "/authorize");
    Object.entries({
      client_id: twin.scenario.microsoft.clientId,
      redirect_uri: "http://localhost:9",
      response_type: "code",
      code_challenge: "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
      code_challenge_method: "S256",
      state: "s".repeat(22),
    }).forEach(([k, v]) => authorize.searchParams.set(k, v));
    const page = await fetch(authorize, { redirect: "manual" });
    const code = new URL(page.headers.get("location")!).searchParams.get("code")!;
    const granted = (await fetch(twin.microsoftTokenEndpoint, {
      method: "POST",
      body: new URLSearchParams({
        client_id: twin.scenario.microsoft.clientId,
        grant_type: "authorization_code",
        code,
        code_verifier: "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
        redirect_uri: "http://localhost:9",
      }),
    }).then((r) => r.json())) as { access_token: string };

    const list = await fetch(`${pages}/v1.0/me/calendars`, {
      headers: { Origin: "app://localhost", Authorization: `Bearer ${granted.access_token}` },
    });
    expect(list.status).toBe(200);
    expect(list.headers.get("access-control-allow-origin")).toBe("app://localhost");
    // Paging stays on the listener that was asked.
    const next = ((await list.json()) as { "@odata.nextLink"?: string })["@odata.nextLink"];
    expect(next?.startsWith(`${pages}/v1.0/me/calendars?`)).toBe(true);
  });
});
