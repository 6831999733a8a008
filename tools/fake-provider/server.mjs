// A fake of the Google and Microsoft identity and calendar services for tests. It listens on the
// IPv4 loopback only, on a port the system picks (or the one it is given), and serves the same
// paths as the real hosts:
//
//   Google:    /o/oauth2/v2/auth, /token, /revoke, /calendar/v3/users/me/calendarList,
//              /calendar/v3/calendars/<id>/events
//   Microsoft: /common/oauth2/v2.0/authorize, /common/oauth2/v2.0/token, /v1.0/me,
//              /v1.0/me/calendars, /v1.0/me/calendars/<id>/calendarView
//
// The authorisation pages answer with a redirect to the loopback redirect address, carrying a code
// and the state. The token endpoints check the PKCE verifier against the challenge, rotate refresh
// tokens when asked to, and give the error replies that the pages handle. Tests steer it through
// the `behaviour` object and read what it received in `requests`.
//
// A second, plain-HTTP listener on a fixed port may serve the same state beside an HTTPS one: the
// core's token posts need TLS, while the pages of a test build reach the authorisation pages and
// the calendar APIs at a loopback origin that their build names.
//
// Run by hand: node tools/fake-provider/server.mjs   (prints the origin, stops on SIGINT/SIGTERM)

import { createHash, randomBytes } from "node:crypto";
import { createServer as createHttpServer } from "node:http";
import { createServer as createHttpsServer } from "node:https";

const b64url = (buf) => buf.toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const token = (prefix) => `${prefix}-${b64url(randomBytes(18))}`;

/** The data a fresh fake serves: one Google and one Microsoft user, each with calendars and events. */
export function defaultScenario() {
  const day = new Date();
  day.setUTCHours(0, 0, 0, 0);
  const at = (hours) => new Date(day.getTime() + hours * 3_600_000).toISOString();
  const graphAt = (hours) => at(hours).replace("Z", "0000");
  return {
    google: {
      clientId: "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com",
      clientSecret: null,
      email: "ada@example.com",
      calendars: [
        { id: "ada@example.com", summary: "Ada", backgroundColor: "#1a73e8", primary: true },
        { id: "team#holiday@group.v.calendar.google.com", summary: "Team", backgroundColor: "33b679" },
      ],
      events: {
        "ada@example.com": [
          {
            id: "g1",
            summary: "Design review",
            start: { dateTime: at(14) },
            end: { dateTime: at(15) },
            hangoutLink: "https://meet.google.com/abc-defg-hij",
          },
          { id: "g2", status: "cancelled", summary: "Dropped", start: { dateTime: at(16) }, end: { dateTime: at(17) } },
        ],
      },
    },
    microsoft: {
      clientId: "0f1e2d3c-4b5a-6978-8a9b-acbdcedf0011",
      me: { id: "00000000-0000-0000-aaaa-123456789abc", mail: "grace@contoso.example", displayName: "Grace" },
      calendars: [
        { id: "AAMkCal=", name: "Calendar", hexColor: "#E3008C", isDefaultCalendar: true },
        { id: "AAMkOther=", name: "Birthdays", color: "lightTeal" },
      ],
      events: {
        "AAMkCal=": [
          {
            id: "m1",
            subject: "Standup",
            start: { dateTime: graphAt(15), timeZone: "UTC" },
            end: { dateTime: graphAt(15.25), timeZone: "UTC" },
            isAllDay: false,
            isCancelled: false,
            type: "singleInstance",
            onlineMeeting: { joinUrl: "https://teams.microsoft.com/l/meetup-join/abc" },
          },
        ],
      },
    },
  };
}

/** Switches tests flip to provoke the failures the pages must handle. */
export function defaultBehaviour() {
  return {
    /** Items per page of every listing. */
    pageSize: 100,
    /** Rotate refresh tokens on every refresh (the old one stops working). */
    rotateRefreshTokens: true,
    /** Leave the refresh token out of the code exchange's reply. */
    omitRefreshToken: false,
    /** Authorisation page: null, "denied" or "adminConsent". */
    authorizeError: null,
    /** Token endpoint: an error reply for the next request, e.g. { status: 400, error: "invalid_grant" }. */
    tokenError: null,
    /** Graph: answer this many requests with 429 before serving. */
    throttle: 0,
    /** Graph: the Retry-After text sent with a 429, or null for none. */
    retryAfter: "0",
    /** Graph: the next link of the first page points at another host. */
    badNextLink: false,
    /** Google calendar API: answer every request with this status. */
    googleStatus: null,
  };
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size > 1_000_000) {
        reject(new Error("body too large"));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

function send(res, status, body, headers = {}) {
  const text = typeof body === "string" ? body : JSON.stringify(body);
  res.writeHead(status, {
    "Content-Type": typeof body === "string" ? "text/html; charset=utf-8" : "application/json",
    "Cache-Control": "no-store",
    ...headers,
  });
  res.end(text);
}

const LOOPBACK_REDIRECT = {
  google: /^http:\/\/127\.0\.0\.1:\d{1,5}$/,
  microsoft: /^http:\/\/localhost:\d{1,5}$/,
};

/**
 * Starts the fake. Options: `scenario` and `behaviour` (merged over the defaults), `tls`
 * ({ key, cert } for HTTPS), `port` (0 or absent: the system picks one), `httpPort` (a second,
 * plain-HTTP listener on that port, for the pages), `onRequest` (called with each request's record
 * as it arrives). Resolves to the server's handle once it listens.
 */
export async function startFakeProvider(options = {}) {
  const scenario = options.scenario ?? defaultScenario();
  const behaviour = { ...defaultBehaviour(), ...(options.behaviour ?? {}) };
  const requests = [];
  const codes = new Map(); // code -> { provider, challenge, redirectUri, clientId }
  const refreshTokens = new Map(); // refresh token -> provider
  const accessTokens = new Map(); // access token -> provider
  const revoked = [];

  function issueTokens(res, provider, withRefresh) {
    const access = token(`${provider}-at`);
    accessTokens.set(access, provider);
    const reply = { access_token: access, token_type: "Bearer", expires_in: 3600 };
    if (withRefresh) {
      const refresh = token(`${provider}-rt`);
      refreshTokens.set(refresh, provider);
      reply.refresh_token = refresh;
    }
    send(res, 200, reply);
  }

  function tokenFailure(res, status, error, description) {
    const body = { error };
    if (description) body.error_description = description;
    send(res, status, body);
  }

  function authorize(res, provider, url) {
    const p = url.searchParams;
    const expected = provider === "google" ? scenario.google.clientId : scenario.microsoft.clientId;
    const redirectUri = p.get("redirect_uri") ?? "";
    if (!LOOPBACK_REDIRECT[provider].test(redirectUri)) return send(res, 400, "<p>redirect_uri_mismatch</p>");
    if (p.get("client_id") !== expected) return send(res, 400, "<p>invalid_client</p>");
    if (p.get("response_type") !== "code" || p.get("code_challenge_method") !== "S256" || !p.get("code_challenge")) {
      return send(res, 400, "<p>invalid_request</p>");
    }
    const target = new URL(redirectUri);
    target.pathname = "/";
    const state = p.get("state");
    if (behaviour.authorizeError === "denied") {
      target.searchParams.set("error", "access_denied");
    } else if (behaviour.authorizeError === "adminConsent") {
      target.searchParams.set("error", "access_denied");
      target.searchParams.set("error_description", "AADSTS65001: The user or administrator has not consented.");
    } else {
      const code = token(`${provider}-code`);
      codes.set(code, { provider, challenge: p.get("code_challenge"), redirectUri, clientId: expected });
      target.searchParams.set("code", code);
    }
    if (state !== null) target.searchParams.set("state", state);
    res.writeHead(302, { Location: target.href, "Cache-Control": "no-store" });
    res.end();
  }

  async function tokenEndpoint(req, res, provider, entry) {
    const form = new URLSearchParams(await readBody(req));
    entry.form = Object.fromEntries(form);
    if (behaviour.tokenError) {
      const { status, error, description } = behaviour.tokenError;
      behaviour.tokenError = null;
      return tokenFailure(res, status, error, description);
    }
    const expectedClient = provider === "google" ? scenario.google.clientId : scenario.microsoft.clientId;
    if (form.get("client_id") !== expectedClient) return tokenFailure(res, 401, "invalid_client");
    if (provider === "google" && scenario.google.clientSecret !== null) {
      if (form.get("client_secret") !== scenario.google.clientSecret) return tokenFailure(res, 401, "invalid_client");
    }
    const grant = form.get("grant_type");
    if (grant === "authorization_code") {
      const code = form.get("code") ?? "";
      const issued = codes.get(code);
      codes.delete(code);
      if (!issued || issued.provider !== provider) return tokenFailure(res, 400, "invalid_grant", "Unknown or used code.");
      if (form.get("redirect_uri") !== issued.redirectUri) return tokenFailure(res, 400, "invalid_grant", "redirect_uri differs.");
      const verifier = form.get("code_verifier") ?? "";
      if (b64url(createHash("sha256").update(verifier, "ascii").digest()) !== issued.challenge) {
        return tokenFailure(res, 400, "invalid_grant", "PKCE verification failed.");
      }
      return issueTokens(res, provider, !behaviour.omitRefreshToken);
    }
    if (grant === "refresh_token") {
      const refresh = form.get("refresh_token") ?? "";
      if (refreshTokens.get(refresh) !== provider) return tokenFailure(res, 400, "invalid_grant", "Token expired or revoked.");
      if (behaviour.rotateRefreshTokens) refreshTokens.delete(refresh);
      return issueTokens(res, provider, behaviour.rotateRefreshTokens);
    }
    return tokenFailure(res, 400, "unsupported_grant_type");
  }

  function bearer(req, provider) {
    const header = req.headers.authorization ?? "";
    const access = header.startsWith("Bearer ") ? header.slice(7) : "";
    return accessTokens.get(access) === provider;
  }

  /** One page of a list; `next` builds the continuation from the offset, or null on the last page. */
  function page(list, offset, next) {
    const size = behaviour.pageSize;
    const items = list.slice(offset, offset + size);
    return { items, next: offset + size < list.length ? next(offset + size) : null };
  }

  function google(req, res, url) {
    if (!bearer(req, "google")) return send(res, 401, { error: { code: 401, message: "Invalid Credentials" } });
    if (behaviour.googleStatus !== null) return send(res, behaviour.googleStatus, { error: { code: behaviour.googleStatus } });
    const offset = Number(url.searchParams.get("pageToken") ?? "0") || 0;
    let list;
    const events = /^\/calendar\/v3\/calendars\/([^/]+)\/events$/.exec(url.pathname);
    if (url.pathname === "/calendar/v3/users/me/calendarList") list = scenario.google.calendars;
    else if (events) list = scenario.google.events[decodeURIComponent(events[1])] ?? [];
    else return send(res, 404, { error: { code: 404 } });
    const { items, next } = page(list, offset, (n) => String(n));
    const body = { kind: "calendar#list", items };
    if (next !== null) body.nextPageToken = next;
    return send(res, 200, body);
  }

  function graph(req, res, url, origin) {
    if (!bearer(req, "microsoft")) return send(res, 401, { error: { code: "InvalidAuthenticationToken" } });
    if (behaviour.throttle > 0) {
      behaviour.throttle -= 1;
      const headers = behaviour.retryAfter === null ? {} : { "Retry-After": behaviour.retryAfter };
      return send(res, 429, { error: { code: "TooManyRequests" } }, headers);
    }
    if (url.pathname === "/v1.0/me") return send(res, 200, scenario.microsoft.me);
    let list;
    const view = /^\/v1\.0\/me\/calendars\/([^/]+)\/calendarView$/.exec(url.pathname);
    if (url.pathname === "/v1.0/me/calendars") list = scenario.microsoft.calendars;
    else if (view) list = scenario.microsoft.events[decodeURIComponent(view[1])] ?? [];
    else return send(res, 404, { error: { code: "ResourceNotFound" } });
    const offset = Number(url.searchParams.get("$skip") ?? "0") || 0;
    const { items, next } = page(list, offset, (n) => {
      const link = new URL(url.pathname + url.search, behaviour.badNextLink ? "https://graph.example.net" : origin);
      link.searchParams.set("$skip", String(n));
      return link.href;
    });
    const body = { value: items };
    if (next !== null) body["@odata.nextLink"] = next;
    return send(res, 200, body);
  }

  async function handle(req, res) {
    // Links that the fake hands out (Graph's next links) stay on the listener that was asked.
    const origin = httpOrigin !== null && req.socket.localPort !== port ? httpOrigin : handleOrigin();
    const url = new URL(req.url ?? "/", origin);
    // The pages call the calendar APIs from their own origin, as they call the real hosts, which
    // allow any origin with a bearer token; the preflight is answered here and not recorded.
    if (req.headers.origin !== undefined) {
      res.setHeader("Access-Control-Allow-Origin", req.headers.origin);
      res.setHeader("Access-Control-Expose-Headers", "Retry-After");
      res.setHeader("Vary", "Origin");
    }
    if (req.method === "OPTIONS") {
      res.writeHead(204, {
        "Access-Control-Allow-Methods": "GET",
        "Access-Control-Allow-Headers": req.headers["access-control-request-headers"] ?? "",
        "Access-Control-Max-Age": "600",
      });
      return res.end();
    }
    const entry = {
      method: req.method,
      path: url.pathname,
      query: url.search,
      authorization: req.headers.authorization ?? null,
      prefer: req.headers.prefer ?? null,
      form: null,
    };
    requests.push(entry);
    options.onRequest?.(entry);
    try {
      if (req.method === "GET" && url.pathname === "/o/oauth2/v2/auth") return authorize(res, "google", url);
      if (req.method === "GET" && url.pathname === "/common/oauth2/v2.0/authorize") return authorize(res, "microsoft", url);
      if (req.method === "POST" && url.pathname === "/token") return await tokenEndpoint(req, res, "google", entry);
      if (req.method === "POST" && url.pathname === "/common/oauth2/v2.0/token") return await tokenEndpoint(req, res, "microsoft", entry);
      if (req.method === "POST" && url.pathname === "/revoke") {
        const form = new URLSearchParams(await readBody(req));
        entry.form = Object.fromEntries(form);
        revoked.push(form.get("token"));
        refreshTokens.delete(form.get("token") ?? "");
        return send(res, 200, {});
      }
      if (req.method === "GET" && url.pathname.startsWith("/calendar/v3/")) return google(req, res, url);
      if (req.method === "GET" && url.pathname.startsWith("/v1.0/")) return graph(req, res, url, origin);
      return send(res, 404, { error: "not_found" });
    } catch (error) {
      return send(res, 500, { error: "server_error", error_description: String(error) });
    }
  }

  const listen = (server, port) =>
    new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(port, "127.0.0.1", () => resolve(server.address().port));
    });
  const server = options.tls ? createHttpsServer(options.tls, handle) : createHttpServer(handle);
  const port = await listen(server, options.port ?? 0);
  const origin = `${options.tls ? "https" : "http"}://127.0.0.1:${port}`;
  function handleOrigin() {
    return origin;
  }
  let httpServer = null;
  let httpOrigin = null;
  if (options.httpPort !== undefined && options.httpPort !== null) {
    httpServer = createHttpServer(handle);
    try {
      httpOrigin = `http://127.0.0.1:${await listen(httpServer, options.httpPort)}`;
    } catch (error) {
      server.close();
      throw error;
    }
  }
  const pagesOrigin = httpOrigin ?? origin;

  return {
    origin,
    port,
    scenario,
    behaviour,
    requests,
    revoked,
    /** The plain-HTTP listener's origin, or null without one. */
    httpOrigin,
    /** The page build settings that point the pages at this fake. */
    pageEndpoints: {
      googleCalendarApi: `${pagesOrigin}/calendar/v3`,
      googleAuthorize: `${pagesOrigin}/o/oauth2/v2/auth`,
      microsoftGraph: `${pagesOrigin}/v1.0`,
      microsoftIdentity: `${pagesOrigin}/common/oauth2/v2.0`,
    },
    /** Where the core's token posts go in a test build. */
    googleOAuthOrigin: origin,
    microsoftTokenEndpoint: `${origin}/common/oauth2/v2.0/token`,
    close() {
      const servers = httpServer ? [server, httpServer] : [server];
      return Promise.all(
        servers.map((s) => {
          s.closeAllConnections?.();
          return new Promise((resolve) => s.close(() => resolve()));
        }),
      ).then(() => undefined);
    },
  };
}

// Command line: `node server.mjs [--cert FILE --key FILE] [--port N] [--http-port N]
// [--scenario FILE] [--log-requests] [--until-stdin-closes]`. Prints the origin on the first line
// and, with --http-port, the plain-HTTP origin on the second; with --log-requests, then one line per
// request ("request", the method and the path). Stops on SIGINT/SIGTERM, or when standard input
// closes if asked to. A scenario file holds the JSON of `defaultScenario`'s shape.
if (import.meta.url === `file://${process.argv[1]}`) {
  const { readFileSync } = await import("node:fs");
  const args = process.argv.slice(2);
  const value = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const cert = value("--cert");
  const key = value("--key");
  const scenario = value("--scenario");
  const port = (name) => (value(name) === undefined ? undefined : Number(value(name)));
  const fake = await startFakeProvider({
    ...(cert && key ? { tls: { cert: readFileSync(cert), key: readFileSync(key) } } : {}),
    ...(scenario ? { scenario: JSON.parse(readFileSync(scenario, "utf8")) } : {}),
    port: port("--port"),
    httpPort: port("--http-port"),
    ...(args.includes("--log-requests") ? { onRequest: (entry) => console.log(`request ${entry.method} ${entry.path}`) } : {}),
  });
  console.log(fake.origin);
  if (fake.httpOrigin !== null) console.log(fake.httpOrigin);
  const stop = () => fake.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
  if (args.includes("--until-stdin-closes")) {
    process.stdin.on("end", stop);
    process.stdin.on("close", stop);
    process.stdin.resume();
  }
}
