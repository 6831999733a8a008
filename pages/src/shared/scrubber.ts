// TelemetryScrubber: everything an error report carries passes through here first. The text rules,
// the address finder and parser and the service domains are the core's redaction, rule for rule, so
// the two halves of the program filter the same things; on top come the rules for structured data
// and breadcrumbs that only the pages need.
//
// The patterns avoid the `u` flag and `\s` on purpose: word boundaries and digits stay ASCII-only, as
// in the core's regular-expression engine, and white space is the one set both sides spell out.
/* eslint-disable no-useless-escape -- every hyphen in a class is escaped, so none can turn into a range when the class is edited */

export const FILTERED = "[Filtered]";

// Unicode white space (the White_Space property), the same set as the core's: `\s` alone would miss
// U+0085 and take U+FEFF, and a token after a no-break or ideographic space must still be caught.
const S = String.raw`\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000`;

const URL_FINDER = new RegExp(String.raw`[a-z][a-z0-9+.\-]*:\/\/[^${S}"'<>()\[\]{}]+`, "gi");
const URL_PARSER = /^([A-Za-z][A-Za-z0-9+.\-]*):\/\/(?:[^@/?#]*@)?([^/?#:]*)(?::(\d+))?([^?#]*)/;

interface Rule {
  pattern: RegExp;
  replacement: string;
}

export const REDACTION_RULES: readonly Rule[] = [
  { pattern: /[a-z0-9._%+\-]+(?:@|%40)[a-z0-9.\-]+\.[a-z]{2,}/gi, replacement: FILTERED },
  { pattern: /\b[a-f0-9]{8}-[a-f0-9]{8}-[a-f0-9]{8}-[a-f0-9]{8}\b/gi, replacement: FILTERED },
  { pattern: /\bya29\.[a-z0-9_\-.]+/gi, replacement: FILTERED },
  { pattern: /\b1\/\/[a-z0-9_\-]+/gi, replacement: FILTERED },
  { pattern: new RegExp(String.raw`\bbearer[${S}]+[a-z0-9_\-.~+/=]+`, "gi"), replacement: `Bearer ${FILTERED}` },
  { pattern: /\beyJ[a-z0-9_\-]+\.[a-z0-9_\-]+\.[a-z0-9_\-]*/gi, replacement: FILTERED },
  { pattern: /\bM\.C\d+_[a-z0-9_\-.!*$]+/gi, replacement: FILTERED },
  { pattern: /\b0\.A[a-z0-9_\-.]{20,}/gi, replacement: FILTERED },
  {
    pattern: new RegExp(String.raw`\b(access_token|refresh_token|id_token|token|client_secret|code|key)=[^&${S}"',]+`, "gi"),
    replacement: `$1=${FILTERED}`,
  },
  { pattern: /\b([a-z]:[\\/]+users[\\/]+)[^\\/"'\r\n]+/gi, replacement: `$1${FILTERED}` },
  // The only case-sensitive rule: a lower-case "/users/" is not a home folder.
  { pattern: new RegExp(String.raw`\/Users\/[^/${S}"']+`, "g"), replacement: `/Users/${FILTERED}` },
];

/** Addresses on these domains and their sub-domains keep only their bare root. */
export const SERVICE_DOMAINS: readonly string[] = [
  "google.com",
  "googleapis.com",
  "microsoftonline.com",
  "microsoft.com",
  "live.com",
  "office.com",
  "office365.com",
  "outlook.com",
];

export const DROPPED_KEYS: ReadonlySet<string> = new Set([
  "headers",
  "cookies",
  "cookie",
  "authorization",
  "body",
  "request_body",
  "response_body",
  "query",
  "query_string",
  "http.query",
  "fragment",
  "http.fragment",
  "calendarid",
  "calendar_id",
  "email",
  "access_token",
  "accesstoken",
  "refresh_token",
  "refreshtoken",
  "id_token",
  "token",
  "client_secret",
  "password",
]);

export const DROPPED_BREADCRUMB_CATEGORIES: ReadonlySet<string> = new Set(["console", "ui.click", "ui.input", "ui.keypress"]);

/** The desktop shell's command channel; its network breadcrumbs carry command traffic. */
export const COMMAND_CHANNEL_ADDRESS = /^(ipc:|https?:\/\/ipc\.localhost)/i;

export function applyRedactionRules(text: string): string {
  let result = text;
  for (const rule of REDACTION_RULES) {
    rule.pattern.lastIndex = 0;
    result = result.replace(rule.pattern, rule.replacement);
  }
  return result;
}

function isListedHost(host: string): boolean {
  return SERVICE_DOMAINS.some((domain) => host === domain || host.endsWith(`.${domain}`));
}

function cutBeforeQuery(text: string): string {
  const end = text.search(/[?#]/);
  return end === -1 ? text : text.slice(0, end);
}

/** The cleaned form of one address: no user information, query or fragment; listed hosts lose their path. */
export function scrubURL(address: string): string {
  const parsed = URL_PARSER.exec(address);
  if (!parsed || !parsed[2]) {
    const lower = address.toLowerCase();
    if (SERVICE_DOMAINS.some((domain) => lower.includes(domain))) return FILTERED;
    return applyRedactionRules(cutBeforeQuery(address));
  }
  const scheme = parsed[1] ?? "";
  const host = parsed[2];
  const port = parsed[3];
  const path = parsed[4] ?? "";
  const base = `${scheme}://${host}${port !== undefined ? `:${port}` : ""}`;
  if (isListedHost(host.toLowerCase())) {
    return path === "" || path === "/" ? base + path : `${base}/${FILTERED}`;
  }
  return applyRedactionRules(base + path);
}

/** Free text: every address in it is cleaned, then the whole text goes through the rules. */
export function scrubText(text: string): string {
  URL_FINDER.lastIndex = 0;
  let result = "";
  let last = 0;
  for (const match of text.matchAll(URL_FINDER)) {
    const found = match[0];
    const start = match.index;
    // A full stop or comma after an address belongs to the sentence, not to the address.
    const tail = /[.,;:]*$/.exec(found)?.[0] ?? "";
    const address = found.slice(0, found.length - tail.length);
    result += text.slice(last, start) + scrubURL(address) + tail;
    last = start + found.length;
  }
  result += text.slice(last);
  return applyRedactionRules(result);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value) as unknown;
  return proto === Object.prototype || proto === null;
}

export function scrubDictionary(dictionary: Record<string, unknown>): Record<string, unknown> {
  const result: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(dictionary)) {
    const lower = key.toLowerCase();
    if (DROPPED_KEYS.has(lower)) continue;
    const scrubbed = lower === "url" && typeof value === "string" ? scrubURL(value) : scrubValue(value);
    // Defined rather than assigned, so a key named "__proto__" stays an ordinary entry.
    Object.defineProperty(result, key, { value: scrubbed, enumerable: true, writable: true, configurable: true });
  }
  return result;
}

export function scrubValue(value: unknown): unknown {
  if (typeof value === "string") return scrubText(value);
  if (Array.isArray(value)) return value.map(scrubValue);
  if (isPlainObject(value)) return scrubDictionary(value);
  return value;
}

export const TelemetryScrubber = { scrubURL, scrubText, scrubDictionary, scrubValue } as const;

// ---- Hooks of the error-report client ------------------------------------------------------------
// The records are typed loosely on purpose: the client's own types change between releases, and the
// scrubber must handle whatever plain data it is handed.

export interface ScrubbableBreadcrumb {
  category?: string;
  message?: string;
  data?: Record<string, unknown>;
}

export interface ScrubbableFrame {
  filename?: string;
  abs_path?: string;
  module?: string;
}

export interface ScrubbableStacktrace {
  frames?: ScrubbableFrame[];
}

export function scrubBreadcrumb<B extends ScrubbableBreadcrumb>(breadcrumb: B): B | null {
  if (typeof breadcrumb.category === "string" && DROPPED_BREADCRUMB_CATEGORIES.has(breadcrumb.category)) return null;
  const url = breadcrumb.data?.url;
  if (typeof url === "string" && COMMAND_CHANNEL_ADDRESS.test(url)) return null;
  const copy: B = { ...breadcrumb };
  if (typeof breadcrumb.message === "string") copy.message = scrubText(breadcrumb.message);
  if (isPlainObject(breadcrumb.data)) copy.data = scrubDictionary(breadcrumb.data);
  return copy;
}

function scrubFrame(frame: ScrubbableFrame): ScrubbableFrame {
  const copy = { ...frame };
  for (const field of ["filename", "abs_path", "module"] as const) {
    const value = frame[field];
    if (typeof value === "string") copy[field] = scrubText(value);
  }
  return copy;
}

export function scrubStacktrace<T extends ScrubbableStacktrace>(stacktrace: T): T {
  if (!Array.isArray(stacktrace.frames)) return stacktrace;
  return { ...stacktrace, frames: stacktrace.frames.map(scrubFrame) };
}

type Loose = Record<string, unknown>;

function asRecord(value: unknown): Loose | null {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Loose) : null;
}

function scrubException(exception: unknown): unknown {
  const source = asRecord(exception);
  if (!source) return exception;
  const copy: Loose = { ...source };
  if (typeof source.value === "string") copy.value = scrubText(source.value);
  const stacktrace = asRecord(source.stacktrace);
  if (stacktrace) copy.stacktrace = scrubStacktrace(stacktrace);
  const mechanism = asRecord(source.mechanism);
  const mechanismData = mechanism ? asRecord(mechanism.data) : null;
  if (mechanism && mechanismData) copy.mechanism = { ...mechanism, data: scrubDictionary(mechanismData) };
  return copy;
}

function scrubThread(thread: unknown): unknown {
  const source = asRecord(thread);
  const stacktrace = source ? asRecord(source.stacktrace) : null;
  return source && stacktrace ? { ...source, stacktrace: scrubStacktrace(stacktrace) } : thread;
}

/** The before-send hook: a scrubbed copy of the event; events are never dropped. */
export function scrubEvent<E extends object>(event: E): E {
  const copy: Loose = { ...(event as Loose) };

  const request = asRecord(copy.request);
  if (request && typeof request.url === "string") copy.request = { url: scrubURL(request.url) };
  else delete copy.request;

  if (typeof copy.message === "string") copy.message = scrubText(copy.message);

  const exception = asRecord(copy.exception);
  if (exception && Array.isArray(exception.values)) {
    copy.exception = { ...exception, values: exception.values.map(scrubException) };
  }

  const threads = asRecord(copy.threads);
  if (threads && Array.isArray(threads.values)) {
    copy.threads = { ...threads, values: threads.values.map(scrubThread) };
  }

  const extra = asRecord(copy.extra);
  if (extra) copy.extra = scrubDictionary(extra);

  const tags = asRecord(copy.tags);
  if (tags) {
    copy.tags = Object.fromEntries(
      Object.entries(tags).map(([name, value]) => [name, typeof value === "string" ? scrubText(value) : value]),
    );
  }

  const contexts = asRecord(copy.contexts);
  if (contexts) {
    copy.contexts = Object.fromEntries(
      Object.entries(contexts).map(([name, value]) => {
        const context = asRecord(value);
        return [name, context ? scrubDictionary(context) : value];
      }),
    );
  }

  if (Array.isArray(copy.breadcrumbs)) {
    copy.breadcrumbs = copy.breadcrumbs
      .map((breadcrumb) => {
        const record = asRecord(breadcrumb);
        return record ? scrubBreadcrumb(record) : breadcrumb;
      })
      .filter((breadcrumb) => breadcrumb !== null);
  }

  delete copy.user;
  delete copy.server_name;
  return copy as E;
}
