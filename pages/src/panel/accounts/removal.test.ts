import { describe, expect, it } from "vitest";
import type { GoogleConfig, MicrosoftConfig } from "../../shared/config";
import { GoogleAccountManager } from "./google/store";
import { MicrosoftAccountManager } from "./microsoft/store";
import { AccountHarness, tokenReply } from "../testing/accountHarness";

// Removing an account must never lose its secret silently: when the secret store cannot be read or
// changed, the account stays as it was and its row says why.

const LOCKED = "the keyring is locked: Unlock failed (2)";

const providers = {
  google: () => {
    const h = new AccountHarness<GoogleConfig>({ clientId: "id-1", clientSecret: null });
    h.stored.set("googleAccounts", [{ email: "ada@example.com", needsReauth: false }]);
    return {
      h,
      store: new GoogleAccountManager(h.deps()),
      key: "ada@example.com",
      secret: "google/ada@example.com",
      calendar: "google:ada@example.com:primary",
    };
  },
  microsoft: () => {
    const h = new AccountHarness<MicrosoftConfig>({ clientId: "0f1e2d3c-4b5a-6978-8a9b-acbdcedf0011" });
    h.stored.set("microsoftAccounts", [{ id: "u1", label: "Ursula", needsReauth: false }]);
    return { h, store: new MicrosoftAccountManager(h.deps()), key: "u1", secret: "microsoft/u1", calendar: "microsoft:u1:cal" };
  },
};

function fixture(provider: keyof typeof providers) {
  const f = providers[provider]();
  f.h.secrets.set(f.secret, "rt-stored");
  f.h.configs.push({ calendarId: f.calendar });
  f.store.calendarsByAccount.set(f.key, []);
  f.store.tokens.set(f.key, { accessToken: "at", expiresAt: f.h.now + 3_600_000, refreshToken: "rt-stored" });
  f.h.tokenReplies.push(tokenReply(200, {}));
  return f;
}

const failing = (text: string) => async (): Promise<never> => {
  throw new Error(text);
};

type Case = [
  provider: keyof typeof providers,
  outcome: string,
  arrange: (f: ReturnType<typeof fixture>) => void,
  expected: { revokes: string[]; removed: boolean },
];

const cases: Case[] = [
  ["google", "all fine", () => undefined, { revokes: ["rt-stored"], removed: true }],
  ["google", "nothing stored", (f) => f.h.secrets.clear(), { revokes: [], removed: true }],
  ["google", "read fails", (f) => (f.h.secretGetImpl = failing(LOCKED)), { revokes: [], removed: false }],
  ["google", "delete fails", (f) => (f.h.secretDeleteImpl = failing(LOCKED)), { revokes: ["rt-stored"], removed: false }],
  ["microsoft", "all fine", () => undefined, { revokes: [], removed: true }],
  ["microsoft", "nothing stored", (f) => f.h.secrets.clear(), { revokes: [], removed: true }],
  // Microsoft has nothing to revoke, so it never reads the token.
  ["microsoft", "read fails", (f) => (f.h.secretGetImpl = failing(LOCKED)), { revokes: [], removed: true }],
  ["microsoft", "delete fails", (f) => (f.h.secretDeleteImpl = failing(LOCKED)), { revokes: [], removed: false }],
];

describe("removing an account", () => {
  it.each(cases)("%s, %s", async (provider, _outcome, arrange, expected) => {
    const f = fixture(provider);
    arrange(f);
    const secretBefore = f.h.secrets.get(f.secret);
    await f.store.removeAccount(f.key);

    const revoked = f.h.commands("tokenPost").map((c) => (c.args.form as { token: string }).token);
    expect(revoked).toEqual(expected.revokes);
    if (expected.removed) {
      expect(f.h.secrets.has(f.secret)).toBe(false);
      expect(f.store.accounts).toEqual([]);
      expect(f.h.removedCalendars).toEqual([f.calendar]);
      expect(f.store.removeErrors.size).toBe(0);
    } else {
      expect(f.h.secrets.get(f.secret)).toBe(secretBefore);
      expect(f.store.accounts).toHaveLength(1);
      expect(f.h.stored.get(`${provider}Accounts`)).toHaveLength(1);
      expect(f.h.removedCalendars).toEqual([]);
      expect(f.store.calendarsByAccount.has(f.key)).toBe(true);
      expect(f.store.tokens.has(f.key)).toBe(true);
      expect(f.store.removeErrors.get(f.key)).toBe(`Couldn't remove this account: ${LOCKED}`);
    }
  });

  it.each(Object.keys(providers) as (keyof typeof providers)[])("%s: a failed removal can be tried again", async (provider) => {
    const f = fixture(provider);
    const deleteSecret = f.h.secretDeleteImpl;
    f.h.secretDeleteImpl = failing(LOCKED);
    let notified = 0;
    f.store.subscribe(() => notified++);
    await f.store.removeAccount(f.key);
    expect(notified).toBeGreaterThan(0);
    expect(f.store.removeErrors.has(f.key)).toBe(true);

    f.h.secretDeleteImpl = deleteSecret;
    f.h.tokenReplies.push(tokenReply(200, {}));
    await f.store.removeAccount(f.key);
    expect(f.store.accounts).toEqual([]);
    expect(f.h.secrets.has(f.secret)).toBe(false);
    expect(f.store.removeErrors.size).toBe(0);
  });
});

// While the secret store cannot be used at all (no Secret Service, a keyring that cannot be unlocked),
// an account whose removal failed can be forgotten anyway: its record and its calendars' settings go,
// its token stays where it is.
describe("forgetting an account whose removal failed", () => {
  const NO_SERVICE = "secret_service_get_sync failed (2)";
  const failures: [provider: keyof typeof providers, outcome: string, arrange: (f: ReturnType<typeof fixture>) => void, revokes: number][] =
    [
      ["google", "read fails", (f) => (f.h.secretGetImpl = failing(NO_SERVICE)), 0],
      // Revoked by the failed removal, which read the token before its delete failed.
      ["google", "delete fails", (f) => (f.h.secretDeleteImpl = failing(LOCKED)), 1],
      ["microsoft", "delete fails", (f) => (f.h.secretDeleteImpl = failing(NO_SERVICE)), 0],
    ];

  it.each(failures)("%s, %s: the account goes, its token stays", async (provider, _outcome, arrange, revokes) => {
    const f = fixture(provider);
    f.h.configs.push({ calendarId: provider === "google" ? "google:bob@example.com:primary" : "microsoft:u2:cal" });
    arrange(f);
    await f.store.removeAccount(f.key);
    expect(f.store.removeErrors.has(f.key)).toBe(true);
    const secretCalls = f.h.calls.filter((c) => c.cmd.startsWith("secret")).length;
    let notified = 0;
    f.store.subscribe(() => notified++);

    f.store.forgetAccountAnyway(f.key);
    expect(f.store.accounts).toEqual([]);
    expect(f.h.stored.get(`${provider}Accounts`)).toEqual([]);
    expect(f.h.removedCalendars).toEqual([f.calendar]);
    expect(f.h.configs).toHaveLength(1);
    expect(f.store.calendarsByAccount.has(f.key)).toBe(false);
    expect(f.store.tokens.has(f.key)).toBe(false);
    expect(f.store.removeErrors.size).toBe(0);
    expect(notified).toBeGreaterThan(0);
    // The secret store is not asked again, and nothing more is revoked.
    expect(f.h.calls.filter((c) => c.cmd.startsWith("secret")).length).toBe(secretCalls);
    expect(f.h.secrets.get(f.secret)).toBe("rt-stored");
    expect(f.h.commands("tokenPost").length).toBe(revokes);
    expect(f.h.text("warn")).toContain(
      `⚠️ ${provider === "google" ? "Google" : "Microsoft"} account forgotten; its token stays in the secret store`,
    );
  });

  it.each(Object.keys(providers) as (keyof typeof providers)[])(
    "%s: an account with no failed removal reported is not forgotten",
    async (provider) => {
      const f = fixture(provider);
      f.store.forgetAccountAnyway(f.key);
      expect(f.store.accounts).toHaveLength(1);
      expect(f.h.removedCalendars).toEqual([]);

      // Nor one whose removal is being tried again.
      f.h.secretDeleteImpl = failing(LOCKED);
      await f.store.removeAccount(f.key);
      let release: () => void = () => undefined;
      const held = new Promise<void>((resolve) => (release = resolve));
      f.h.secretDeleteImpl = async (key) => {
        await held;
        return f.h.secrets.delete(key);
      };
      const retry = f.store.removeAccount(f.key);
      f.store.forgetAccountAnyway(f.key);
      expect(f.store.accounts).toHaveLength(1);
      release();
      await retry;
      expect(f.store.accounts).toEqual([]);
    },
  );
});
