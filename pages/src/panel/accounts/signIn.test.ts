import { describe, expect, it } from "vitest";
import type { GoogleConfig, MicrosoftConfig } from "../../shared/config";
import type { AccountStore } from "./accountStore";
import { GoogleTokenError } from "./google/client";
import { GoogleAccountManager } from "./google/store";
import { MicrosoftTokenError } from "./microsoft/client";
import { MicrosoftAccountManager } from "./microsoft/store";
import { AccountHarness, json, settle, tokenReply } from "../testing/accountHarness";

const GOOGLE: GoogleConfig = { clientId: "111-abc.apps.example", clientSecret: null };
const MICROSOFT: MicrosoftConfig = { clientId: "0f1e2d3c-4b5a-6978-8a9b-acbdcedf0011" };
const USER_ID = "00000000-0000-0000-aaaa-123456789abc";

// A store of either provider with routes that identify one account.
interface Setup {
  name: "Google" | "Microsoft";
  make(config?: null): { h: AccountHarness<unknown>; store: AccountStore<unknown, { needsReauth: boolean }, unknown> };
  key: string;
  secretKey: string;
  redirectPrefix: string;
}

function googleSetup(config: GoogleConfig | null = GOOGLE) {
  const h = new AccountHarness<GoogleConfig>(config);
  h.route = (url) =>
    url.includes("/users/me/calendarList")
      ? json(200, { items: [{ id: "team@group" }, { id: "ada@example.com", primary: true }] })
      : json(404, null);
  return { h, store: new GoogleAccountManager(h.deps()) };
}

function microsoftSetup(config: MicrosoftConfig | null = MICROSOFT) {
  const h = new AccountHarness<MicrosoftConfig>(config, {
    api: "https://graph.microsoft.com/v1.0",
    auth: "https://login.test/common/oauth2/v2.0",
  });
  h.route = (url) => {
    if (url.includes("/me?")) return json(200, { id: USER_ID, mail: " grace@contoso.example " });
    if (url.includes("/me/calendars?")) return json(200, { value: [{ id: "cal-1", name: "Calendar" }] });
    return json(404, null);
  };
  return { h, store: new MicrosoftAccountManager(h.deps()) };
}

const PROVIDERS: Setup[] = [
  {
    name: "Google",
    make: (config?: null) => googleSetup(config),
    key: "ada@example.com",
    secretKey: "google/ada@example.com",
    redirectPrefix: "http://127.0.0.1:",
  },
  {
    name: "Microsoft",
    make: (config?: null) => microsoftSetup(config),
    key: USER_ID,
    secretKey: `microsoft/${USER_ID}`,
    redirectPrefix: "http://localhost:",
  },
];

const GRANT = tokenReply(200, { access_token: "at-1", expires_in: 3600, refresh_token: "rt-1" });

/** Starts a flow and waits until it listens for the redirect; returns the port. */
async function startFlow(h: AccountHarness<unknown>, store: { connectAccount(): Promise<boolean> }) {
  const result = store.connectAccount();
  await settle();
  const port = h.commands("listen").length > 0 ? h.nextPort - 1 : -1;
  return { result, port };
}

describe.each(PROVIDERS)("$name sign-in", (p) => {
  it("connects an account: pins, listens, opens the address, exchanges the code, stores the secret first", async () => {
    const { h, store } = p.make();
    store.start();
    h.tokenReplies.push(GRANT);
    const { result, port } = await startFlow(h, store);
    expect(store.isAuthorizing).toBe(true);
    expect(store.pendingPort).toBe(port);
    h.redirect(port, `?state=${encodeURIComponent(h.lastState())}&code=the-code`);
    expect(await result).toBe(true);

    const sequence = h.calls.map((c) => c.cmd).filter((c) => c !== "get");
    expect(sequence).toEqual(["setPanelPinned", "listen", "openUrl", "setPanelPinned", "tokenPost", "secretSet", "setPanelPinned"]);
    expect(h.commands("setPanelPinned").map((c) => c.args)).toEqual([
      { pinned: true, reason: p.name.toLowerCase() },
      { pinned: false, reason: p.name.toLowerCase() },
      { pinned: false, reason: p.name.toLowerCase() },
    ]);
    const form = h.commands("tokenPost")[0]!.args.form as Record<string, string>;
    expect(form.redirect_uri).toBe(`${p.redirectPrefix}${port}`);
    expect(form.code).toBe("the-code");
    expect(h.secrets.get(p.secretKey)).toBe("rt-1");
    expect(store.hasAccount(p.key)).toBe(true);
    expect(store.tokens.get(p.key)?.accessToken).toBe("at-1");
    expect(store.calendarsByAccount.get(p.key)?.length).toBeGreaterThan(0);
    expect(store.isAuthorizing).toBe(false);
    expect(store.connectError).toBeNull();
    expect(store.pendingPort).toBeNull();
    expect(h.analyticsEvents).toBe(1);
    expect(h.commands("cancelListen")).toEqual([]);
    expect(h.text("log")).toContain(`✅ ${p.name} account connected: ${store.calendarsByAccount.get(p.key)!.length} calendars`);
  });

  it("reports notConfigured without pinning or listening", async () => {
    const { h, store } = p.make(null);
    expect(await store.connectAccount()).toBe(false);
    expect(store.connectError).toBe("notConfigured");
    expect(h.calls).toEqual([]);
  });

  it("refuses a second connect while one runs and starts no second listener", async () => {
    const { h, store } = p.make();
    store.start();
    const { result, port } = await startFlow(h, store);
    expect(await store.connectAccount()).toBe(false);
    expect(h.commands("listen")).toHaveLength(1);
    h.redirect(port, null);
    expect(await result).toBe(false);
  });

  it("cancel while the listen command runs: the flow ends when the port arrives and never opens the browser", async () => {
    const { h, store } = p.make();
    store.start();
    let givePort: (port: number) => void = () => undefined;
    h.listenImpl = () => new Promise((resolve) => (givePort = resolve));
    const result = store.connectAccount();
    await settle();
    await store.cancelConnect();
    expect(h.commands("cancelListen")).toEqual([]);
    givePort(42000);
    expect(await result).toBe(false);
    expect(h.commands("openUrl")).toEqual([]);
    expect(h.commands("cancelListen").map((c) => c.args)).toEqual([{ port: 42000 }]);
    expect(store.connectError).toBeNull();
    expect(store.pendingRedirects.size).toBe(0);
  });

  it("cancel while waiting for the redirect resolves the wait once and stops the listener", async () => {
    const { h, store } = p.make();
    store.start();
    const { result, port } = await startFlow(h, store);
    await store.cancelConnect();
    h.redirect(port, "state=x&code=late"); // too late: no resolver any more
    expect(await result).toBe(false);
    expect(h.commands("cancelListen").map((c) => c.args)).toEqual([{ port }]);
    expect(store.connectError).toBeNull();
    expect(h.text("log")).toContain(`${p.name} sign-in cancelled from the flyout`);
    expect(h.commands("tokenPost")).toEqual([]);
  });

  it("a listener time-out gives timedOut and sends no cancel", async () => {
    const { h, store } = p.make();
    store.start();
    const { result, port } = await startFlow(h, store);
    h.redirect(port, null);
    expect(await result).toBe(false);
    expect(store.connectError).toBe("timedOut");
    expect(h.commands("cancelListen")).toEqual([]);
  });

  it.each([
    [
      "the listener is unavailable",
      "loopback listener unavailable",
      (h: AccountHarness<unknown>) => (h.listenImpl = async () => undefined),
    ],
    [
      "the listen command rejects",
      "invalid sign-in state",
      (h: AccountHarness<unknown>) => (h.listenImpl = () => Promise.reject(new Error("invalid sign-in state"))),
    ],
  ])("fails when %s", async (_name, message, arrange) => {
    const { h, store } = p.make();
    arrange(h);
    expect(await store.connectAccount()).toBe(false);
    expect(store.connectError).toBe("failed");
    expect(h.text("error")).toContain(`❌ ${p.name} connect failed ${message}`);
    expect(h.commands("openUrl")).toEqual([]);
    expect(h.commands("setPanelPinned").at(-1)?.args.pinned).toBe(false);
  });

  it.each([
    ["no refresh token", tokenReply(200, { access_token: "a" }), "noRefreshToken"],
    ["an invalid_grant reply", tokenReply(400, { error: "invalid_grant" }), "failed"],
    ["a token post outside the shell", undefined, "failed"],
    ["a rejected token post", new Error("couldn't connect"), "failed"],
  ])("ends with the right kind after %s", async (_name, reply, kind) => {
    const { h, store } = p.make();
    store.start();
    h.tokenReplies.push(reply);
    const { result, port } = await startFlow(h, store);
    h.redirect(port, `state=${h.lastState()}&code=c`);
    expect(await result).toBe(false);
    expect(store.connectError).toBe(kind);
    expect(h.secrets.size).toBe(0);
    expect(store.accounts).toEqual([]);
  });

  it("a cancel during the code exchange ends without an error text", async () => {
    const { h, store } = p.make();
    store.start();
    const { result, port } = await startFlow(h, store);
    h.tokenReplies.push(GRANT);
    h.redirect(port, `state=${h.lastState()}&code=c`);
    void store.cancelConnect(); // the redirect has arrived: only the flag is set
    expect(await result).toBe(false);
    expect(store.connectError).toBeNull();
    expect(store.accounts).toEqual([]);
  });

  it("a failed secret write keeps nothing of the account", async () => {
    const { h, store } = p.make();
    store.start();
    h.secretSetImpl = () => Promise.reject(new Error("Secret Service locked"));
    h.tokenReplies.push(GRANT);
    const { result, port } = await startFlow(h, store);
    h.redirect(port, `state=${h.lastState()}&code=c`);
    expect(await result).toBe(false);
    expect(store.connectError).toBe("failed");
    expect(store.accounts).toEqual([]);
    expect(store.tokens.size).toBe(0);
    expect(h.stored.size).toBe(0);
  });

  it("a reconnect keeps the account once, last, with needsReauth cleared", async () => {
    const { h, store } = p.make();
    store.start();
    store.accounts = [
      Object.assign(p.name === "Google" ? { email: p.key } : { id: p.key, label: "old" }, { needsReauth: true }),
      Object.assign(p.name === "Google" ? { email: "z@example.com" } : { id: "other-id", label: "x" }, { needsReauth: false }),
    ] as never;
    h.tokenReplies.push(GRANT);
    const { result, port } = await startFlow(h, store);
    h.redirect(port, `state=${h.lastState()}&code=c`);
    expect(await result).toBe(true);
    expect(
      store.accounts.map((a) => {
        const r = a as { email?: string; id?: string };
        return r.email ?? r.id;
      }),
    ).toEqual([p.name === "Google" ? "z@example.com" : "other-id", p.key]);
    expect(store.accounts.at(-1)!.needsReauth).toBe(false);
    expect(store.lastRefresh).toBeNull();
  });
});

describe("redirect checks at sign-in", () => {
  it.each([
    ["Google", "error=access_denied", "cancelled", "⚠️ Google sign-in ended: denied"],
    ["Google", "error=server_error", "failed", "⚠️ Google sign-in ended: error"],
    ["Google", "error=access_denied&error_description=AADSTS65001", "cancelled", "⚠️ Google sign-in ended: denied"],
    ["Google", "code=", "failed", "⚠️ Google sign-in ended: missingCode"],
    ["Microsoft", "error=access_denied", "cancelled", "⚠️ Microsoft sign-in ended: denied (access_denied)"],
    ["Microsoft", "error=server_error", "failed", "⚠️ Microsoft sign-in ended: error (server_error)"],
    [
      "Microsoft",
      "error=access_denied&error_description=AADSTS65001%3A+consent+needed",
      "adminConsentRequired",
      "⚠️ Microsoft sign-in ended: denied (access_denied)",
    ],
    [
      "Microsoft",
      "error=invalid_request&error_description=Needs+ADMIN++approval",
      "adminConsentRequired",
      "⚠️ Microsoft sign-in ended: error (invalid_request)",
    ],
  ])("%s %s gives %s", async (provider, query, kind, warning) => {
    const { h, store } = PROVIDERS.find((p) => p.name === provider)!.make();
    store.start();
    const { result, port } = await startFlow(h, store);
    h.redirect(port, `state=${h.lastState()}&${query}`);
    expect(await result).toBe(false);
    expect(store.connectError).toBe(kind);
    expect(h.text("warn")).toEqual([warning]);
  });

  it("a state mismatch fails the flow", async () => {
    const { h, store } = googleSetup();
    store.start();
    const { result, port } = await startFlow(h, store);
    h.redirect(port, "state=forged&code=c");
    expect(await result).toBe(false);
    expect(store.connectError).toBe("failed");
    expect(h.commands("tokenPost")).toEqual([]);
  });
});

describe("provider specifics at sign-in", () => {
  it("Google builds the authorisation address and the exchange form in order, with the secret last when set", async () => {
    const { h, store } = googleSetup({ clientId: "id-1", clientSecret: "s3cret" });
    h.route = () => json(200, { items: [{ id: "ada@example.com", primary: true }] });
    store.start();
    h.tokenReplies.push(GRANT);
    const { result, port } = await startFlow(h, store);
    const address = new URL(String(h.commands("openUrl")[0]!.args.url));
    expect(address.origin + address.pathname).toBe("https://auth.test/base");
    expect([...address.searchParams.keys()]).toEqual([
      "client_id",
      "redirect_uri",
      "response_type",
      "scope",
      "code_challenge",
      "code_challenge_method",
      "state",
      "access_type",
      "prompt",
    ]);
    expect(address.search).toContain(
      "scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.calendarlist.readonly+https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.events.readonly",
    );
    expect(address.searchParams.get("prompt")).toBe("select_account consent");
    expect(address.searchParams.get("redirect_uri")).toBe(`http://127.0.0.1:${port}`);
    h.redirect(port, `state=${address.searchParams.get("state")}&code=c`);
    expect(await result).toBe(true);
    const post = h.commands("tokenPost")[0]!.args;
    expect(post.path).toBe("/token");
    expect(Object.keys(post.form as object)).toEqual(["client_id", "grant_type", "code", "code_verifier", "redirect_uri", "client_secret"]);
  });

  it("Google without a primary calendar cannot connect", async () => {
    const { h, store } = googleSetup();
    h.route = () => json(200, { items: [{ id: "team@group" }] });
    store.start();
    h.tokenReplies.push(GRANT);
    const { result, port } = await startFlow(h, store);
    h.redirect(port, `state=${h.lastState()}&code=c`);
    expect(await result).toBe(false);
    expect(store.connectError).toBe("noPrimaryCalendar");
    expect(h.secrets.size).toBe(0);
  });

  it("Microsoft builds the address in order and labels the account", async () => {
    const { h, store } = microsoftSetup({ clientId: MICROSOFT.clientId });
    store.start();
    h.tokenReplies.push(GRANT);
    const { result, port } = await startFlow(h, store);
    const address = new URL(String(h.commands("openUrl")[0]!.args.url));
    expect(address.pathname).toBe("/common/oauth2/v2.0/authorize");
    expect([...address.searchParams.keys()]).toEqual([
      "client_id",
      "response_type",
      "redirect_uri",
      "response_mode",
      "scope",
      "code_challenge",
      "code_challenge_method",
      "state",
      "prompt",
    ]);
    expect(address.search).toContain("scope=offline_access+User.Read+Calendars.Read+openid+profile+email");
    h.redirect(port, `state=${address.searchParams.get("state")}&code=c`);
    expect(await result).toBe(true);
    expect(Object.keys(h.commands("tokenPost")[0]!.args.form as object)).toEqual([
      "client_id",
      "grant_type",
      "code",
      "code_verifier",
      "redirect_uri",
      "scope",
    ]);
    expect(store.accounts).toEqual([{ id: USER_ID, label: "grace@contoso.example", needsReauth: false }]);
    expect(h.stored.get("microsoftAccounts")).toEqual(store.accounts);
  });

  it("Microsoft refuses a user id outside the id rule", async () => {
    const { h, store } = microsoftSetup();
    h.route = () => json(200, { id: "../../etc" });
    store.start();
    h.tokenReplies.push(GRANT);
    const { result, port } = await startFlow(h, store);
    h.redirect(port, `state=${h.lastState()}&code=c`);
    expect(await result).toBe(false);
    expect(store.connectError).toBe("failed");
    expect(h.text("error")).toContain("❌ Microsoft connect failed unexpected Graph user id");
    expect(h.secrets.size).toBe(0);
  });

  it("Microsoft turns an admin-consent token error into adminConsentRequired", async () => {
    const { h, store } = microsoftSetup();
    store.start();
    h.tokenReplies.push(tokenReply(400, { error: "invalid_grant", error_description: "AADSTS90094: admin consent" }));
    const { result, port } = await startFlow(h, store);
    h.redirect(port, `state=${h.lastState()}&code=c`);
    expect(await result).toBe(false);
    expect(store.connectError).toBe("adminConsentRequired");
    expect(h.text("error")).toContain("❌ Microsoft connect failed Microsoft token error 400: invalid_grant (AADSTS90094)");
  });
});

describe("freshToken", () => {
  it.each([
    ["60 001 ms left is reused", 60_001, 0],
    ["60 000 ms left is refreshed", 60_000, 1],
  ])("%s", async (_name, left, posts) => {
    const { h, store } = googleSetup();
    store.accounts = [{ email: "a@x", needsReauth: false }];
    store.tokens.set("a@x", { accessToken: "cached", expiresAt: h.now + left, refreshToken: "rt" });
    h.secrets.set("google/a@x", "rt");
    h.tokenReplies.push(tokenReply(200, { access_token: "new" }));
    expect(await store.freshToken("a@x")).toBe(posts === 0 ? "cached" : "new");
    expect(h.commands("tokenPost")).toHaveLength(posts);
  });

  it("an unreadable stored token is reported and counts as invalid_grant with status 0", async () => {
    const { h, store } = googleSetup();
    store.accounts = [{ email: "a@x", needsReauth: false }];
    h.secretGetImpl = () => Promise.reject(new Error("no keyring"));
    const error = await store.freshToken("a@x").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(GoogleTokenError);
    expect(error).toMatchObject({ code: "invalid_grant", status: 0, needsReauth: true });
    expect(h.text("error")).toEqual(["❌ Stored Google token unreadable no keyring"]);
  });

  it("Google stores a rotated refresh token at once and keeps the stored one when none comes back", async () => {
    const { h, store } = googleSetup();
    store.accounts = [{ email: "a@x", needsReauth: false }];
    h.secrets.set("google/a@x", "rt-old");
    h.tokenReplies.push(tokenReply(200, { access_token: "a1", refresh_token: "rt-new" }));
    await store.freshToken("a@x");
    expect(h.secrets.get("google/a@x")).toBe("rt-new");
    expect(h.commands("tokenPost")[0]!.args.form).toEqual({
      client_id: GOOGLE.clientId,
      grant_type: "refresh_token",
      refresh_token: "rt-old",
    });
    store.tokens.clear();
    h.tokenReplies.push(tokenReply(200, { access_token: "a2" }));
    await store.freshToken("a@x");
    expect(store.tokens.get("a@x")?.refreshToken).toBe("rt-new");
    expect(h.secrets.get("google/a@x")).toBe("rt-new");
  });

  it("Microsoft does not overwrite a token that a sign-in stored during the refresh", async () => {
    const { h, store } = microsoftSetup();
    store.accounts = [{ id: "u1", label: "u", needsReauth: false }];
    h.secrets.set("microsoft/u1", "rt-used");
    h.tokenReplies.push(tokenReply(200, { access_token: "a1", refresh_token: "rt-rotated" }));
    // The sign-in writes its newer token while the refresh request is out.
    const realGet = h.secretGetImpl;
    let reads = 0;
    h.secretGetImpl = async (key) => {
      reads += 1;
      if (reads === 2) h.secrets.set("microsoft/u1", "rt-from-sign-in");
      return realGet(key);
    };
    await store.freshToken("u1");
    expect(h.secrets.get("microsoft/u1")).toBe("rt-from-sign-in");
  });

  it.each(["Google", "Microsoft"])("%s: an account removed while its token was refreshed fails with account_removed", async (name) => {
    const isGoogle = name === "Google";
    const { h, store } = (isGoogle ? googleSetup() : microsoftSetup()) as unknown as ReturnType<Setup["make"]>;
    store.accounts = [(isGoogle ? { email: "k" } : { id: "k", label: "k" }) as never];
    h.secrets.set(isGoogle ? "google/k" : "microsoft/k", "rt");
    h.tokenReplies.push(tokenReply(200, { access_token: "a", refresh_token: "rt2" }));
    const pending = store.freshToken("k");
    store.accounts = [];
    const error = await pending.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(isGoogle ? GoogleTokenError : MicrosoftTokenError);
    expect(error).toMatchObject({ code: "account_removed", status: 0 });
    expect(store.tokens.size).toBe(0);
  });
});
