// The pieces of the sign-in flow that both providers share and that hold no state: PKCE values and
// their encodings, the redirect check, the reading of token-endpoint replies and token freshness.

import { isRecord } from "../../shared/decode";

export interface OAuthToken {
  accessToken: string;
  /** Milliseconds since the Unix epoch. */
  expiresAt: number;
  refreshToken: string | null;
}

export type ConnectError =
  | "notConfigured"
  | "cancelled"
  | "timedOut"
  | "noRefreshToken"
  | "noPrimaryCalendar"
  | "adminConsentRequired"
  | "failed";

export type RedirectOutcome = { kind: "redirect"; query: string } | { kind: "timeout" } | { kind: "cancelled" };

export type RedirectFailure = "stateMismatch" | "denied" | "error" | "missingCode";

export type RedirectCheck =
  | { ok: true; code: string }
  | { ok: false; reason: RedirectFailure; detail?: string; description?: string };

export type TokenParse = { ok: true; token: OAuthToken } | { ok: false; error: string; description: string | null };

/** A cached token is reused only while it has more than this left. */
export const TOKEN_REUSE_MARGIN_MS = 60_000;
/** The life of an access token whose reply names none. */
export const DEFAULT_TOKEN_LIFE_MS = 3_600_000;

export function randomBytes(count: number): Uint8Array {
  const bytes = new Uint8Array(count);
  globalThis.crypto.getRandomValues(bytes);
  return bytes;
}

const BASE64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

/** Base64url without padding. */
export function base64UrlEncode(bytes: Uint8Array): string {
  let out = "";
  for (let i = 0; i < bytes.length; i += 3) {
    const b0 = bytes[i]!;
    const b1 = i + 1 < bytes.length ? bytes[i + 1]! : 0;
    const b2 = i + 2 < bytes.length ? bytes[i + 2]! : 0;
    const triple = (b0 << 16) | (b1 << 8) | b2;
    const chars = i + 2 < bytes.length ? 4 : i + 1 < bytes.length ? 3 : 2;
    for (let c = 0; c < chars; c += 1) out += BASE64URL[(triple >> (18 - 6 * c)) & 63];
  }
  return out;
}

export function makeCodeVerifier(): string {
  return base64UrlEncode(randomBytes(32));
}

export function makeOAuthState(): string {
  return base64UrlEncode(randomBytes(16));
}

export function codeChallenge(verifier: string): string {
  return base64UrlEncode(sha256(utf8Encode(verifier)));
}

/** UTF-8 of a text of 16-bit units; unpaired surrogates become U+FFFD. */
export function utf8Encode(text: string): Uint8Array {
  const out: number[] = [];
  for (let i = 0; i < text.length; i += 1) {
    let cp = text.charCodeAt(i);
    if (cp >= 0xd800 && cp <= 0xdbff) {
      const next = i + 1 < text.length ? text.charCodeAt(i + 1) : -1;
      if (next >= 0xdc00 && next <= 0xdfff) {
        cp = 0x10000 + ((cp - 0xd800) << 10) + (next - 0xdc00);
        i += 1;
      } else {
        cp = 0xfffd;
      }
    } else if (cp >= 0xdc00 && cp <= 0xdfff) {
      cp = 0xfffd;
    }
    if (cp < 0x80) out.push(cp);
    else if (cp < 0x800) out.push(0xc0 | (cp >> 6), 0x80 | (cp & 63));
    else if (cp < 0x10000) out.push(0xe0 | (cp >> 12), 0x80 | ((cp >> 6) & 63), 0x80 | (cp & 63));
    else out.push(0xf0 | (cp >> 18), 0x80 | ((cp >> 12) & 63), 0x80 | ((cp >> 6) & 63), 0x80 | (cp & 63));
  }
  return Uint8Array.from(out);
}

const K = Uint32Array.from([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
  0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
  0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
  0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
  0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
  0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
  0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
  0xc67178f2,
]);

const rotr = (x: number, n: number) => (x >>> n) | (x << (32 - n));

/** The SHA-256 digest (FIPS 180-4) of the bytes. */
export function sha256(message: Uint8Array): Uint8Array {
  const bitLength = message.length * 8;
  const padded = new Uint8Array(Math.ceil((message.length + 9) / 64) * 64);
  padded.set(message);
  padded[message.length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(padded.length - 8, Math.floor(bitLength / 0x100000000));
  view.setUint32(padded.length - 4, bitLength >>> 0);

  const h = Uint32Array.from([
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
  ]);
  const w = new Uint32Array(64);
  for (let block = 0; block < padded.length; block += 64) {
    for (let t = 0; t < 16; t += 1) w[t] = view.getUint32(block + t * 4);
    for (let t = 16; t < 64; t += 1) {
      const s0 = rotr(w[t - 15]!, 7) ^ rotr(w[t - 15]!, 18) ^ (w[t - 15]! >>> 3);
      const s1 = rotr(w[t - 2]!, 17) ^ rotr(w[t - 2]!, 19) ^ (w[t - 2]! >>> 10);
      w[t] = (w[t - 16]! + s0 + w[t - 7]! + s1) >>> 0;
    }
    let [a, b, c, d, e, f, g, hh] = [h[0]!, h[1]!, h[2]!, h[3]!, h[4]!, h[5]!, h[6]!, h[7]!];
    for (let t = 0; t < 64; t += 1) {
      const s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      const ch = (e & f) ^ (~e & g);
      const t1 = (hh + s1 + ch + K[t]! + w[t]!) >>> 0;
      const s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      const maj = (a & b) ^ (a & c) ^ (b & c);
      const t2 = (s0 + maj) >>> 0;
      hh = g;
      g = f;
      f = e;
      e = (d + t1) >>> 0;
      d = c;
      c = b;
      b = a;
      a = (t1 + t2) >>> 0;
    }
    h[0] = (h[0]! + a) >>> 0;
    h[1] = (h[1]! + b) >>> 0;
    h[2] = (h[2]! + c) >>> 0;
    h[3] = (h[3]! + d) >>> 0;
    h[4] = (h[4]! + e) >>> 0;
    h[5] = (h[5]! + f) >>> 0;
    h[6] = (h[6]! + g) >>> 0;
    h[7] = (h[7]! + hh) >>> 0;
  }
  const digest = new Uint8Array(32);
  const out = new DataView(digest.buffer);
  for (let i = 0; i < 8; i += 1) out.setUint32(i * 4, h[i]!);
  return digest;
}

/** Checks the query of a sign-in redirect against the state this flow sent. */
export function checkRedirectQuery(query: string, expectedState: string): RedirectCheck {
  const params = new URLSearchParams(query.startsWith("?") ? query.slice(1) : query);
  if (params.get("state") !== expectedState) return { ok: false, reason: "stateMismatch" };
  const error = params.get("error");
  if (error) {
    const check: RedirectCheck = { ok: false, reason: error === "access_denied" ? "denied" : "error", detail: error };
    const description = params.get("error_description");
    if (description) check.description = description;
    return check;
  }
  const code = params.get("code");
  if (code) return { ok: true, code };
  return { ok: false, reason: "missingCode" };
}

/** Reads a token endpoint's reply. */
export function parseTokenResponse(status: number, body: string, now: number): TokenParse {
  let reply: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(body);
    if (isRecord(parsed)) reply = parsed;
  } catch {
    // An unreadable body reads as an empty reply; the status still tells what happened.
  }
  if (status < 200 || status >= 300) {
    return {
      ok: false,
      error: typeof reply.error === "string" ? reply.error : `http_${status}`,
      description: typeof reply.error_description === "string" ? reply.error_description : null,
    };
  }
  const accessToken = reply.access_token;
  if (typeof accessToken !== "string" || accessToken === "") {
    return { ok: false, error: "malformed_response", description: null };
  }
  const life = typeof reply.expires_in === "number" ? reply.expires_in * 1000 : DEFAULT_TOKEN_LIFE_MS;
  const refresh = reply.refresh_token;
  return {
    ok: true,
    token: {
      accessToken,
      expiresAt: now + life,
      refreshToken: typeof refresh === "string" && refresh !== "" ? refresh : null,
    },
  };
}

export function isTokenFresh(token: OAuthToken | null | undefined, now: number): boolean {
  return token != null && token.expiresAt - TOKEN_REUSE_MARGIN_MS > now;
}

/** Where the user withdraws an app's access to a Google account. */
export const GOOGLE_PERMISSIONS_PAGE = "myaccount.google.com/permissions";

const GOOGLE_TEXTS: Record<ConnectError, string | null> = {
  notConfigured: "Google sign-in isn't configured in this build.",
  cancelled: "Google sign-in was cancelled.",
  timedOut: "Google sign-in timed out. Try again.",
  noRefreshToken: `Google didn't grant offline access. Remove Chimewell at ${GOOGLE_PERMISSIONS_PAGE} and try again.`,
  noPrimaryCalendar: "This Google account has no calendar Chimewell can read.",
  adminConsentRequired: null,
  failed: "Couldn't connect the Google account. Try again.",
};

const MICROSOFT_TEXTS: Record<ConnectError, string | null> = {
  notConfigured: "Microsoft sign-in isn't configured in this build.",
  cancelled: "Microsoft sign-in was cancelled.",
  timedOut: "Microsoft sign-in timed out. Try again.",
  noRefreshToken: "Microsoft didn't grant offline access. Try again and accept all permissions.",
  noPrimaryCalendar: null,
  adminConsentRequired: "Your organization requires an admin to approve Chimewell.",
  failed: "Couldn't connect the Microsoft account. Try again.",
};

export function googleConnectErrorText(kind: ConnectError | null): string | null {
  return kind === null ? null : GOOGLE_TEXTS[kind];
}

export function microsoftConnectErrorText(kind: ConnectError | null): string | null {
  return kind === null ? null : MICROSOFT_TEXTS[kind];
}
