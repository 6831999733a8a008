import { describe, expect, it } from "vitest";
import type { GoogleConfig, MicrosoftConfig } from "../../shared/config";
import { GoogleAccountManager } from "./google/store";
import { MicrosoftAccountManager } from "./microsoft/store";
import { AccountHarness, tokenReply } from "./testing";

// Removing an account must never lose its secret silently: when the secret store cannot be read or
// changed, the account stays as it was and its row says why.

const LOCKED = "the keyring is locked: Unlock failed (2)";

const providers = {
  google: () => {
    const h = new AccountHarness<GoogleConfig>({ clientId: "id-1", clientSecret: null });
    h.stored.set("googleAccounts", [{ email: "ada@example.com", needsReauth: false }]);
    return { h, store: new GoogleAccountManager(h.deps()), key: "ada@example.com", secret: "google/ada@example.com", calendar: "google:ada@example.com:primary" };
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
