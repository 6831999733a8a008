// Build settings of the pages. Every value comes from a CHIMEWELL_* variable that Vite writes into
// the bundle at build time; each is read and checked exactly once, when this module loads.

export type DistributionChannel = "direct" | "store";

export interface BuildFeatures {
  selfUpdate: boolean;
}

export interface GoogleConfig {
  clientId: string;
  clientSecret: string | null;
}

export interface MicrosoftConfig {
  clientId: string;
}

export interface ErrorReportConfig {
  dsn: string;
  /** Where envelopes go instead of the address's own ingestion host (test builds only). */
  tunnel: string | null;
}

export interface AnalyticsConfig {
  key: string;
  host: string;
}

/** The calendar APIs and sign-in pages; test builds point them at a fake server on the loopback. */
export interface Endpoints {
  googleCalendarApi: string;
  googleAuthorize: string;
  microsoftGraph: string;
  microsoftIdentity: string;
}

export type RawSettings = Readonly<Record<string, string | undefined>>;

export const APP_VERSION = "0.1.1";
export const ERROR_REPORT_RELEASE = "chimewell-windows@0.1.1";

export const DEFAULT_ENDPOINTS: Endpoints = {
  googleCalendarApi: "https://www.googleapis.com/calendar/v3",
  googleAuthorize: "https://accounts.google.com/o/oauth2/v2/auth",
  microsoftGraph: "https://graph.microsoft.com/v1.0",
  microsoftIdentity: "https://login.microsoftonline.com/common/oauth2/v2.0",
};

/** The analytics service's US ingestion host. */
export const DEFAULT_ANALYTICS_HOST = "https://us.i.posthog.com";

const ANALYTICS_KEY = /^phc_[A-Za-z0-9]+$/;
const GUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function trimmed(raw: string | undefined): string {
  return (raw ?? "").trim();
}

export function parseChannel(raw: string | undefined): DistributionChannel {
  return trimmed(raw).toLowerCase() === "store" ? "store" : "direct";
}

/**
 * Google's desktop clients need their secret in the code exchange and every refresh, so a build with
 * the id alone has no Google sign-in: it would fail at the exchange.
 */
export function parseGoogleConfig(rawId: string | undefined, rawSecret: string | undefined): GoogleConfig | null {
  const clientId = trimmed(rawId);
  const clientSecret = trimmed(rawSecret);
  if (clientId === "" || clientSecret === "") return null;
  return { clientId, clientSecret };
}

export function parseMicrosoftConfig(rawId: string | undefined): MicrosoftConfig | null {
  const clientId = trimmed(rawId);
  return GUID.test(clientId) ? { clientId: clientId.toLowerCase() } : null;
}

/** An error-report address: https, a public key as user name, and "/<project id>" as its path. */
export function parseSentryDsn(raw: string | undefined): string | null {
  const dsn = trimmed(raw);
  if (dsn === "") return null;
  let url: URL;
  try {
    url = new URL(dsn);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.username === "" || !/^\/\d+$/.test(url.pathname)) return null;
  return dsn;
}

export function parseAnalyticsKey(raw: string | undefined): string | null {
  const key = trimmed(raw);
  return ANALYTICS_KEY.test(key) ? key : null;
}

/**
 * An endpoint override is taken only when it is an absolute http or https address; anything else
 * keeps the real host, so a typo cannot send a release build's requests somewhere unexpected.
 */
export function parseEndpointOverride(raw: string | undefined): string | null {
  const value = trimmed(raw);
  if (value === "") return null;
  try {
    const url = new URL(value);
    if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  } catch {
    return null;
  }
  return value.replace(/\/+$/, "");
}

export interface BuildSettings {
  distributionChannel: DistributionChannel;
  buildFeatures: BuildFeatures;
  google: GoogleConfig | null;
  microsoft: MicrosoftConfig | null;
  errorReport: ErrorReportConfig | null;
  analytics: AnalyticsConfig | null;
  endpoints: Endpoints;
  feedbackEmail: string | null;
  websiteUrl: string | null;
}

export function readBuildSettings(env: RawSettings): BuildSettings {
  const distributionChannel = parseChannel(env.CHIMEWELL_CHANNEL);
  const dsn = parseSentryDsn(env.CHIMEWELL_SENTRY_DSN);
  const analyticsKey = parseAnalyticsKey(env.CHIMEWELL_ANALYTICS_KEY);
  const feedback = trimmed(env.CHIMEWELL_FEEDBACK_EMAIL);
  return {
    distributionChannel,
    buildFeatures: { selfUpdate: distributionChannel === "direct" },
    google: parseGoogleConfig(env.CHIMEWELL_GOOGLE_CLIENT_ID, env.CHIMEWELL_GOOGLE_CLIENT_SECRET),
    microsoft: parseMicrosoftConfig(env.CHIMEWELL_MICROSOFT_CLIENT_ID),
    errorReport: dsn === null ? null : { dsn, tunnel: parseEndpointOverride(env.CHIMEWELL_ERROR_REPORT_URL) },
    analytics:
      analyticsKey === null
        ? null
        : { key: analyticsKey, host: parseEndpointOverride(env.CHIMEWELL_ANALYTICS_HOST) ?? DEFAULT_ANALYTICS_HOST },
    endpoints: {
      googleCalendarApi: parseEndpointOverride(env.CHIMEWELL_GOOGLE_CALENDAR_API) ?? DEFAULT_ENDPOINTS.googleCalendarApi,
      googleAuthorize: parseEndpointOverride(env.CHIMEWELL_GOOGLE_AUTHORIZE_URL) ?? DEFAULT_ENDPOINTS.googleAuthorize,
      microsoftGraph: parseEndpointOverride(env.CHIMEWELL_MICROSOFT_GRAPH_API) ?? DEFAULT_ENDPOINTS.microsoftGraph,
      microsoftIdentity: parseEndpointOverride(env.CHIMEWELL_MICROSOFT_IDENTITY_URL) ?? DEFAULT_ENDPOINTS.microsoftIdentity,
    },
    feedbackEmail: feedback === "" ? null : feedback,
    websiteUrl: parseEndpointOverride(env.CHIMEWELL_WEBSITE_URL),
  };
}

// Vite replaces each `import.meta.env.CHIMEWELL_*` with its literal text at build time, so the
// variables are named one by one here rather than by spreading the whole environment object.
const settings = readBuildSettings({
  CHIMEWELL_CHANNEL: import.meta.env.CHIMEWELL_CHANNEL,
  CHIMEWELL_GOOGLE_CLIENT_ID: import.meta.env.CHIMEWELL_GOOGLE_CLIENT_ID,
  CHIMEWELL_GOOGLE_CLIENT_SECRET: import.meta.env.CHIMEWELL_GOOGLE_CLIENT_SECRET,
  CHIMEWELL_MICROSOFT_CLIENT_ID: import.meta.env.CHIMEWELL_MICROSOFT_CLIENT_ID,
  CHIMEWELL_SENTRY_DSN: import.meta.env.CHIMEWELL_SENTRY_DSN,
  CHIMEWELL_ERROR_REPORT_URL: import.meta.env.CHIMEWELL_ERROR_REPORT_URL,
  CHIMEWELL_ANALYTICS_KEY: import.meta.env.CHIMEWELL_ANALYTICS_KEY,
  CHIMEWELL_ANALYTICS_HOST: import.meta.env.CHIMEWELL_ANALYTICS_HOST,
  CHIMEWELL_GOOGLE_CALENDAR_API: import.meta.env.CHIMEWELL_GOOGLE_CALENDAR_API,
  CHIMEWELL_GOOGLE_AUTHORIZE_URL: import.meta.env.CHIMEWELL_GOOGLE_AUTHORIZE_URL,
  CHIMEWELL_MICROSOFT_GRAPH_API: import.meta.env.CHIMEWELL_MICROSOFT_GRAPH_API,
  CHIMEWELL_MICROSOFT_IDENTITY_URL: import.meta.env.CHIMEWELL_MICROSOFT_IDENTITY_URL,
  CHIMEWELL_FEEDBACK_EMAIL: import.meta.env.CHIMEWELL_FEEDBACK_EMAIL,
  CHIMEWELL_WEBSITE_URL: import.meta.env.CHIMEWELL_WEBSITE_URL,
});

export const distributionChannel: DistributionChannel = settings.distributionChannel;
export const buildFeatures: BuildFeatures = settings.buildFeatures;
export const googleConfig: GoogleConfig | null = settings.google;
export const microsoftConfig: MicrosoftConfig | null = settings.microsoft;
export const errorReportConfig: ErrorReportConfig | null = settings.errorReport;
export const analyticsConfig: AnalyticsConfig | null = settings.analytics;
export const endpoints: Endpoints = settings.endpoints;
/** The maker's feedback address, or null when the build has none. */
export const feedbackEmail: string | null = settings.feedbackEmail;
/** The product's web site (its privacy page is "/privacy" under it), or null when the build has none. */
export const websiteUrl: string | null = settings.websiteUrl;
