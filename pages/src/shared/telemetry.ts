// Diagnostics of the pages: error reporting (started once per page), the panel's `Telemetry`
// wrapper for breadcrumbs and messages, and usage analytics with its fixed event catalogue.
//
// Nothing here is captured automatically: every breadcrumb, message and analytics event is one
// that the page's own code sends, and error reports pass the scrubber before they leave the page.
import {
  addBreadcrumb,
  breadcrumbsIntegration,
  browserApiErrorsIntegration,
  dedupeIntegration,
  eventFiltersIntegration,
  functionToStringIntegration,
  captureMessage,
  globalHandlersIntegration,
  init,
  linkedErrorsIntegration,
  type BrowserOptions,
} from "@sentry/browser";
import {
  APP_VERSION,
  ERROR_REPORT_RELEASE,
  analyticsConfig,
  distributionChannel,
  errorReportConfig,
  type AnalyticsConfig,
  type DistributionChannel,
  type ErrorReportConfig,
} from "./config";
import { scrubBreadcrumb, scrubEvent } from "./scrubber";

export type PageTag = "panel" | "overlay";
export type TelemetryLevel = "fatal" | "error" | "warning" | "log" | "info" | "debug";

export interface CaptureOptions {
  level: TelemetryLevel;
  tags?: Record<string, string>;
}

/** What the pages ask of the error-report client. */
export interface ErrorReportClient {
  init(options: BrowserOptions): void;
  addBreadcrumb(breadcrumb: { category: string; message: string; level: TelemetryLevel }): void;
  captureMessage(message: string, context: { level: TelemetryLevel; tags?: Record<string, string> }): void;
}

/** What the panel asks of the analytics client once it is loaded. */
export interface AnalyticsClient {
  init(key: string, settings: Record<string, unknown>): unknown;
  register(properties: Record<string, unknown>): void;
  capture(event: string, properties?: Record<string, unknown>): unknown;
}

export interface Console {
  debug(...parts: unknown[]): void;
  info(...parts: unknown[]): void;
  warn(...parts: unknown[]): void;
}

export interface TelemetryDeps {
  errorReport: ErrorReportConfig | null;
  analytics: AnalyticsConfig | null;
  channel: DistributionChannel;
  loadErrorReportClient: () => ErrorReportClient;
  loadAnalyticsClient: () => Promise<AnalyticsClient>;
  console: Console;
}

export const ANALYTICS_QUEUE_LIMIT = 50;

/** The error-report client's settings for one page. */
export function errorReportOptions(config: ErrorReportConfig, channel: DistributionChannel, page: PageTag): BrowserOptions {
  return {
    dsn: config.dsn,
    ...(config.tunnel ? { tunnel: config.tunnel } : {}),
    release: ERROR_REPORT_RELEASE,
    environment: channel,
    dataCollection: {
      userInfo: false,
      cookies: false,
      httpHeaders: false,
      httpBodies: [],
      urlQueryParams: false,
    },
    tracesSampleRate: 0,
    tracePropagationTargets: [],
    defaultIntegrations: false,
    integrations: [
      eventFiltersIntegration(),
      functionToStringIntegration(),
      browserApiErrorsIntegration(),
      globalHandlersIntegration(),
      linkedErrorsIntegration(),
      dedupeIntegration(),
      breadcrumbsIntegration({ dom: false, history: false, fetch: true, xhr: true, sentry: true }),
    ],
    beforeSend: (event) => scrubEvent(event),
    beforeBreadcrumb: (breadcrumb) => scrubBreadcrumb(breadcrumb),
    initialScope: { tags: { page } },
  };
}

/** The analytics client's settings: only the events the page sends, nothing gathered on its own. */
export function analyticsSettings(config: AnalyticsConfig): Record<string, unknown> {
  return {
    api_host: config.host,
    persistence: "localStorage",
    person_profiles: "always",
    autocapture: false,
    capture_pageview: false,
    capture_pageleave: false,
    capture_dead_clicks: false,
    rageclick: false,
    capture_exceptions: false,
    capture_performance: false,
    capture_heatmaps: false,
    enable_heatmaps: false,
    disable_session_recording: true,
    disable_surveys: true,
    disable_web_experiments: true,
    disable_product_tours: true,
    disable_conversations: true,
    disable_external_dependency_loading: true,
    advanced_disable_flags: true,
    advanced_disable_feature_flags: true,
    advanced_disable_feature_flags_on_first_load: true,
    save_referrer: false,
  };
}

export function superProperties(channel: DistributionChannel): Record<string, string> {
  return { platform: "windows", channel, $app_version: APP_VERSION };
}

type AnalyticsState = "off" | "loading" | "ready" | "failed";
type QueuedCall = (client: AnalyticsClient) => void;

export function createTelemetry(deps: TelemetryDeps) {
  let reportingStarted = false;
  let errorClient: ErrorReportClient | null = null;

  let analyticsState: AnalyticsState = "off";
  let analyticsClient: AnalyticsClient | null = null;
  let queue: QueuedCall[] = [];

  function errorReportingStarted(): boolean {
    return reportingStarted;
  }

  function initErrorReporting(page: PageTag): void {
    if (reportingStarted || !deps.errorReport) return;
    reportingStarted = true;
    errorClient = deps.loadErrorReportClient();
    errorClient.init(errorReportOptions(deps.errorReport, deps.channel, page));
    deps.console.info("🛰️ Sentry enabled");
  }

  const Telemetry = {
    breadcrumb(category: string, message: string, level: TelemetryLevel = "info"): void {
      deps.console.debug(`🍞 [${category}] ${message} (${level})`);
      if (reportingStarted && errorClient) errorClient.addBreadcrumb({ category, message, level });
    },
    captureMessage(message: string, options: CaptureOptions): void {
      deps.console.debug(`🛰️ ${message}`, options);
      if (reportingStarted && errorClient) {
        errorClient.captureMessage(message, { level: options.level, ...(options.tags ? { tags: options.tags } : {}) });
      }
    },
  };

  async function startAnalytics(config: AnalyticsConfig | null = deps.analytics): Promise<void> {
    // A failed start stays failed: the page makes no second attempt.
    if (!config || analyticsState !== "off") return;
    analyticsState = "loading";
    queue = [];
    try {
      const client = await deps.loadAnalyticsClient();
      client.init(config.key, analyticsSettings(config));
      client.register(superProperties(deps.channel));
      analyticsClient = client;
      // Ready before the replay, so that later events go straight to the client after the queue.
      analyticsState = "ready";
      const pending = queue;
      queue = [];
      for (const call of pending) call(client);
      deps.console.info("📊 Analytics enabled");
    } catch (error) {
      queue = [];
      analyticsClient = null;
      analyticsState = "failed";
      deps.console.warn(`⚠️ Analytics failed to start: ${error instanceof Error ? error.name : typeof error}`);
    }
  }

  function send(event: string, properties?: Record<string, unknown>): void {
    if (properties) deps.console.debug(`📊 ${event}`, properties);
    else deps.console.debug(`📊 ${event}`);
    const call: QueuedCall = (client) => {
      try {
        if (properties) client.capture(event, properties);
        else client.capture(event);
      } catch {
        // Analytics must never break the page; a lost event is acceptable.
      }
    };
    if (analyticsState === "ready" && analyticsClient) call(analyticsClient);
    else if (analyticsState === "loading" && queue.length < ANALYTICS_QUEUE_LIMIT) queue.push(call);
  }

  const Analytics = {
    reminderShown: () => send("reminder_shown"),
    reminderDismissed: (timeOnScreenSeconds: number) =>
      send("reminder_dismissed", { time_on_screen_seconds: timeOnScreenSeconds }),
    reminderSnoozed: (minutes: number) => send("reminder_snoozed", { snooze_minutes: minutes }),
    meetingJoined: (source: "reminder" | "event_list") => send("meeting_joined", { source }),
    appOpened: () => send("app_opened"),
    googleAccountConnected: () => send("google_account_connected"),
    microsoftAccountConnected: () => send("microsoft_account_connected"),
  };

  return { errorReportingStarted, initErrorReporting, Telemetry, Analytics, startAnalytics };
}

export type TelemetryApi = ReturnType<typeof createTelemetry>;

const sentryClient: ErrorReportClient = {
  init: (options) => {
    init(options);
  },
  addBreadcrumb: (breadcrumb) => addBreadcrumb(breadcrumb),
  captureMessage: (message, context) => {
    captureMessage(message, context);
  },
};

const pageTelemetry = createTelemetry({
  errorReport: errorReportConfig,
  analytics: analyticsConfig,
  channel: distributionChannel,
  loadErrorReportClient: () => sentryClient,
  // The analytics client is a chunk of its own, fetched only when the panel starts analytics with a
  // valid key; the build without outside code keeps it from loading scripts from elsewhere.
  loadAnalyticsClient: async () => (await import("posthog-js/dist/module.no-external")).default,
  console,
});


export const errorReportingStarted = pageTelemetry.errorReportingStarted;
export const initErrorReporting = pageTelemetry.initErrorReporting;
export const Telemetry = pageTelemetry.Telemetry;
export const Analytics = pageTelemetry.Analytics;
export const startAnalytics = pageTelemetry.startAnalytics;
