import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import {
  base64UrlEncode,
  checkRedirectQuery,
  codeChallenge,
  googleConnectErrorText,
  isTokenFresh,
  makeCodeVerifier,
  makeOAuthState,
  microsoftConnectErrorText,
  parseTokenResponse,
  sha256,
  utf8Encode,
} from "./oauth";

const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString("hex");
const URL_SAFE = /^[A-Za-z0-9_-]+$/;

describe("PKCE values", () => {
  it("makes verifiers of 43 and states of 22 URL-safe characters, never twice the same", () => {
    const verifiers = new Set<string>();
    const states = new Set<string>();
    for (let i = 0; i < 200; i += 1) {
      const verifier = makeCodeVerifier();
      const state = makeOAuthState();
      expect(verifier).toMatch(URL_SAFE);
      expect(verifier).toHaveLength(43);
      expect(state).toMatch(URL_SAFE);
      expect(state).toHaveLength(22);
      const challenge = codeChallenge(verifier);
      expect(challenge).toMatch(URL_SAFE);
      expect(challenge).toHaveLength(43);
      verifiers.add(verifier);
      states.add(state);
    }
    expect(verifiers.size).toBe(200);
    expect(states.size).toBe(200);
  });

  it("gives the challenge printed in RFC 7636 Appendix B", () => {
    expect(codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")).toBe("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  });

  it.each([
    [[], ""],
    [[0xfb], "-w"],
    [[0xff, 0xff], "__8"],
    [[0x66, 0x6f, 0x6f], "Zm9v"],
    [[0x66, 0x6f, 0x6f, 0x62], "Zm9vYg"],
  ])("base64url of %j is %s", (bytes, text) => {
    expect(base64UrlEncode(Uint8Array.from(bytes))).toBe(text);
  });
});

describe("sha256", () => {
  it.each([
    ["", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"],
    ["abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"],
    ["abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"],
  ])("of %j is the published vector", (text, digest) => {
    expect(hex(sha256(utf8Encode(text)))).toBe(digest);
  });

  it("agrees with Node's digest around the block boundaries", () => {
    for (const length of [55, 56, 63, 64, 65, 119, 120, 1000]) {
      const bytes = Uint8Array.from({ length }, (_, i) => (i * 37 + 11) & 0xff);
      expect(hex(sha256(bytes)), `length ${length}`).toBe(createHash("sha256").update(bytes).digest("hex"));
    }
  });
});

describe("utf8Encode", () => {
  it.each([
    ["ASCII", "aZ09", "615a3039"],
    ["two bytes", "é", "c3a9"],
    ["three bytes", "€", "e282ac"],
    ["a surrogate pair", "😀", "f09f9880"],
    ["a lone high surrogate", "\ud83d", "efbfbd"],
    ["a lone low surrogate", "\ude00", "efbfbd"],
    ["a high surrogate before a letter", "\ud83dA", "efbfbd41"],
    ["two high surrogates then a low one", "\ud83d\ud83d\ude00", "efbfbdf09f9880"],
  ])("encodes %s", (_name, text, bytes) => {
    expect(hex(utf8Encode(text))).toBe(bytes);
  });
});

describe("checkRedirectQuery", () => {
  const S = "expected-state-123456";
  it.each([
    ["code with ?", `?state=${S}&code=abc`, { ok: true, code: "abc" }],
    ["code without ?", `state=${S}&code=abc`, { ok: true, code: "abc" }],
    ["percent escapes and plus", `state=${S}&code=a%2Fb+c`, { ok: true, code: "a/b c" }],
    ["first value of a repeated key", `state=${S}&code=one&code=two`, { ok: true, code: "one" }],
    ["denied", `state=${S}&error=access_denied`, { ok: false, reason: "denied", detail: "access_denied" }],
    [
      "denied with a description",
      `state=${S}&error=access_denied&error_description=AADSTS65001+needs+consent`,
      { ok: false, reason: "denied", detail: "access_denied", description: "AADSTS65001 needs consent" },
    ],
    ["other error", `state=${S}&error=server_error&error_description=`, { ok: false, reason: "error", detail: "server_error" }],
    [
      "error wins over a code",
      `state=${S}&error=temporarily_unavailable&code=abc`,
      { ok: false, reason: "error", detail: "temporarily_unavailable" },
    ],
    ["another state with an error", "state=other&error=access_denied", { ok: false, reason: "stateMismatch" }],
    ["no state", "code=abc", { ok: false, reason: "stateMismatch" }],
    ["empty code", `state=${S}&code=`, { ok: false, reason: "missingCode" }],
    ["no code", `state=${S}`, { ok: false, reason: "missingCode" }],
    ["empty error counts as none", `state=${S}&error=&code=abc`, { ok: true, code: "abc" }],
  ])("%s", (_name, query, expected) => {
    expect(checkRedirectQuery(query, S)).toEqual(expected);
  });
});

describe("parseTokenResponse", () => {
  const NOW = 1_700_000_000_000;
  it.each([
    ["400 with only an error", 400, '{"error":"invalid_grant"}', { ok: false, error: "invalid_grant", description: null }],
    [
      "400 with a description",
      400,
      '{"error":"invalid_grant","error_description":"expired"}',
      { ok: false, error: "invalid_grant", description: "expired" },
    ],
    ["503 with HTML", 503, "<html>busy</html>", { ok: false, error: "http_503", description: null }],
    ["199", 199, "{}", { ok: false, error: "http_199", description: null }],
    ["300", 300, '{"access_token":"a"}', { ok: false, error: "http_300", description: null }],
    ["error not text", 401, '{"error":5}', { ok: false, error: "http_401", description: null }],
    ["200 without access_token", 200, '{"refresh_token":"r"}', { ok: false, error: "malformed_response", description: null }],
    ["200 with empty access_token", 200, '{"access_token":""}', { ok: false, error: "malformed_response", description: null }],
    ["200 with a list body", 200, "[]", { ok: false, error: "malformed_response", description: null }],
    [
      "200 complete",
      200,
      '{"access_token":"a","expires_in":120,"refresh_token":"r"}',
      { ok: true, token: { accessToken: "a", expiresAt: NOW + 120_000, refreshToken: "r" } },
    ],
    [
      "200 without expires_in",
      200,
      '{"access_token":"a"}',
      { ok: true, token: { accessToken: "a", expiresAt: NOW + 3_600_000, refreshToken: null } },
    ],
    [
      "200 with expires_in as text",
      200,
      '{"access_token":"a","expires_in":"120"}',
      { ok: true, token: { accessToken: "a", expiresAt: NOW + 3_600_000, refreshToken: null } },
    ],
    [
      "200 with an empty refresh token",
      200,
      '{"access_token":"a","expires_in":10,"refresh_token":""}',
      { ok: true, token: { accessToken: "a", expiresAt: NOW + 10_000, refreshToken: null } },
    ],
  ])("%s", (_name, status, body, expected) => {
    expect(parseTokenResponse(status, body, NOW)).toEqual(expected);
  });
});

describe("isTokenFresh", () => {
  const NOW = 5_000_000;
  it.each([
    ["no token", null, false],
    ["60 000 ms left", NOW + 60_000, false],
    ["60 001 ms left", NOW + 60_001, true],
    ["expired", NOW - 1, false],
  ])("%s", (_name, expiresAt, fresh) => {
    const token = expiresAt === null ? null : { accessToken: "a", expiresAt, refreshToken: null };
    expect(isTokenFresh(token, NOW)).toBe(fresh);
  });
});

describe("connect error texts", () => {
  it("names the permissions page for a missing Google refresh token", () => {
    expect(googleConnectErrorText("noRefreshToken")).toBe(
      "Google didn't grant offline access. Remove Chimewell at myaccount.google.com/permissions and try again.",
    );
  });
  it.each([
    [null, null, null],
    ["notConfigured", "Google sign-in isn't configured in this build.", "Microsoft sign-in isn't configured in this build."],
    ["timedOut", "Google sign-in timed out. Try again.", "Microsoft sign-in timed out. Try again."],
    ["adminConsentRequired", null, "Your organization requires an admin to approve Chimewell."],
    ["noPrimaryCalendar", "This Google account has no calendar Chimewell can read.", null],
  ] as const)("%s", (kind, google, microsoft) => {
    expect(googleConnectErrorText(kind)).toBe(google);
    expect(microsoftConnectErrorText(kind)).toBe(microsoft);
  });
});
