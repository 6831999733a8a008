import { describe, expect, it, vi } from "vitest";
import type { BrowserOptions } from "@sentry/browser";
import {
  analyticsSettings,
  createTelemetry,
  errorReportOptions,
  superProperties,
  type AnalyticsClient,
  type ErrorReportClient,
  type TelemetryDeps,
} from "./telemetry";

const DSN = "https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/4507";

function fakeConsole() {
  const lines: { kind: string; parts: unknown[] }[] = [];
  return {
    lines,
    texts: (kind: string) => lines.filter((l) => l.kind === kind).map((l) => String(l.parts[0])),
    console: {
      debug: (...parts: unknown[]) => lines.push({ kind: "debug", parts }),
      info: (...parts: unknown[]) => lines.push({ kind: "info", parts }),
      warn: (...parts: unknown[]) => lines.push({ kind: "warn", parts }),
    },
  };
}

function fakeErrorClient() {
  const client = {
    init: vi.fn<(options: BrowserOptions) => void>(),
    addBreadcrumb: vi.fn(),
    captureMessage: vi.fn(),
  } satisfies ErrorReportClient;
  return client;
}

function fakeAnalyticsClient() {
  const captured: [string, Record<string, unknown> | undefined][] = [];
  const client: AnalyticsClient & { captured: typeof captured; registered: Record<string, unknown>[] } = {
    captured,
    registered: [],
    init: vi.fn(),
    register(properties) {
      this.registered.push(properties);
    },
    capture(event, properties) {
      captured.push([event, properties]);
    },
  };
  return client;
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup(overrides: Partial<TelemetryDeps> = {}) {
  const out = fakeConsole();
  const errorClient = fakeErrorClient();
  const analyticsClient = fakeAnalyticsClient();
  const loading = deferred<AnalyticsClient>();
  const deps: TelemetryDeps = {
    errorReport: { dsn: DSN, tunnel: null },
    analytics: { key: "phc_test", host: "https://us.i.posthog.com" },
    channel: "direct",
    loadErrorReportClient: vi.fn(() => errorClient),
    loadAnalyticsClient: vi.fn(() => loading.promise),
    console: out.console,
    ...overrides,
  };
  return { telemetry: createTelemetry(deps), deps, out, errorClient, analyticsClient, loading };
}

describe("initErrorReporting", () => {
  it("starts the client once when called twice and says so once", () => {
    const { telemetry, out, errorClient } = setup();
    expect(telemetry.errorReportingStarted()).toBe(false);
    telemetry.initErrorReporting("overlay");
    telemetry.initErrorReporting("panel");
    expect(errorClient.init).toHaveBeenCalledTimes(1);
    expect(out.texts("info")).toEqual(["🛰️ Sentry enabled"]);
    expect(telemetry.errorReportingStarted()).toBe(true);
    expect(errorClient.init.mock.calls[0]?.[0].initialScope).toEqual({ tags: { page: "overlay" } });
  });

  it("stays off without a valid address", () => {
    const { telemetry, out, deps } = setup({ errorReport: null });
    telemetry.initErrorReporting("panel");
    expect(deps.loadErrorReportClient).not.toHaveBeenCalled();
    expect(telemetry.errorReportingStarted()).toBe(false);
    expect(out.lines).toEqual([]);
  });

  it("gives the client the settings of the page", () => {
    const options = errorReportOptions({ dsn: DSN, tunnel: null }, "store", "panel");
    expect(options).toMatchObject({
      dsn: DSN,
      release: "chimewell-windows@0.1.1",
      environment: "store",
      tracesSampleRate: 0,
      tracePropagationTargets: [],
      defaultIntegrations: false,
      initialScope: { tags: { page: "panel" } },
      dataCollection: { userInfo: false, cookies: false, httpHeaders: false, httpBodies: [], urlQueryParams: false },
    });
    expect(options.tunnel).toBeUndefined();
    const names = (options.integrations as { name: string }[]).map((integration) => integration.name).sort();
    expect(names).toEqual(
      ["Breadcrumbs", "BrowserApiErrors", "Dedupe", "EventFilters", "FunctionToString", "GlobalHandlers", "LinkedErrors"].sort(),
    );
    expect(errorReportOptions({ dsn: DSN, tunnel: "http://127.0.0.1:9/envelope" }, "direct", "overlay").tunnel).toBe(
      "http://127.0.0.1:9/envelope",
    );
  });

  it("scrubs through both hooks", () => {
    const options = errorReportOptions({ dsn: DSN, tunnel: null }, "direct", "panel");
    const hint = {};
    const sent = options.beforeSend?.({ message: "jane@example.com", user: { id: "1" } } as never, hint);
    expect(sent).toEqual({ message: "[Filtered]" });
    expect(options.beforeBreadcrumb?.({ category: "console", message: "x" }, hint as never)).toBeNull();
  });
});

describe("Telemetry", () => {
  it("before error reporting started writes only the console lines", () => {
    const { telemetry, out, errorClient } = setup();
    telemetry.Telemetry.breadcrumb("reminder", "Showing reminder");
    telemetry.Telemetry.captureMessage("Overlay failed to show", { level: "error", tags: { category: "reminder" } });
    expect(out.lines).toEqual([
      { kind: "debug", parts: ["🍞 [reminder] Showing reminder (info)"] },
      { kind: "debug", parts: ["🛰️ Overlay failed to show", { level: "error", tags: { category: "reminder" } }] },
    ]);
    expect(errorClient.addBreadcrumb).not.toHaveBeenCalled();
    expect(errorClient.captureMessage).not.toHaveBeenCalled();
  });

  it("forwards breadcrumbs and messages once error reporting started", () => {
    const { telemetry, errorClient } = setup();
    telemetry.initErrorReporting("panel");
    telemetry.Telemetry.breadcrumb("reminder", "Backup toast sent", "warning");
    telemetry.Telemetry.captureMessage("Overlay failed to show", { level: "error", tags: { category: "reminder" } });
    expect(errorClient.addBreadcrumb).toHaveBeenCalledWith({ category: "reminder", message: "Backup toast sent", level: "warning" });
    expect(errorClient.captureMessage).toHaveBeenCalledWith("Overlay failed to show", {
      level: "error",
      tags: { category: "reminder" },
    });
  });
});

describe("Analytics", () => {
  it("captures the first fifty of 51 events sent while loading, in order, and loses the 51st", async () => {
    const { telemetry, out, analyticsClient, loading } = setup();
    const started = telemetry.startAnalytics();
    for (let i = 0; i < 51; i += 1) telemetry.Analytics.reminderSnoozed(i);
    expect(analyticsClient.captured).toEqual([]);
    loading.resolve(analyticsClient);
    await started;
    telemetry.Analytics.appOpened();
    expect(analyticsClient.captured).toEqual([
      ...Array.from({ length: 50 }, (_, i) => ["reminder_snoozed", { snooze_minutes: i }]),
      ["app_opened", undefined],
    ]);
    expect(out.texts("debug")).toHaveLength(52);
    expect(out.texts("info")).toEqual(["📊 Analytics enabled"]);
  });

  it("starts the client with its settings and super-properties", async () => {
    const { telemetry, analyticsClient, loading } = setup({ channel: "store" });
    loading.resolve(analyticsClient);
    await telemetry.startAnalytics();
    expect(analyticsClient.init).toHaveBeenCalledWith("phc_test", analyticsSettings({ key: "phc_test", host: "https://us.i.posthog.com" }));
    expect(analyticsClient.registered).toEqual([{ platform: "windows", channel: "store", $app_version: "0.1.1" }]);
    expect(superProperties("direct").channel).toBe("direct");
    const settings = analyticsSettings({ key: "phc_x", host: "https://us.i.posthog.com" });
    for (const off of ["autocapture", "capture_pageview", "capture_pageleave", "capture_dead_clicks", "rageclick", "capture_exceptions", "capture_performance", "save_referrer"]) {
      expect(settings[off]).toBe(false);
    }
    for (const on of ["disable_session_recording", "disable_surveys", "disable_external_dependency_loading", "advanced_disable_feature_flags"]) {
      expect(settings[on]).toBe(true);
    }
  });

  it("sends each catalogue event with exactly its properties", async () => {
    const { telemetry, analyticsClient, loading } = setup();
    loading.resolve(analyticsClient);
    await telemetry.startAnalytics();
    const { Analytics } = telemetry;
    Analytics.reminderShown();
    Analytics.reminderDismissed(42);
    Analytics.reminderSnoozed(15);
    Analytics.meetingJoined("event_list");
    Analytics.appOpened();
    Analytics.googleAccountConnected();
    Analytics.microsoftAccountConnected();
    expect(analyticsClient.captured).toEqual([
      ["reminder_shown", undefined],
      ["reminder_dismissed", { time_on_screen_seconds: 42 }],
      ["reminder_snoozed", { snooze_minutes: 15 }],
      ["meeting_joined", { source: "event_list" }],
      ["app_opened", undefined],
      ["google_account_connected", undefined],
      ["microsoft_account_connected", undefined],
    ]);
  });

  it("without a valid key only writes the debug lines", async () => {
    const { telemetry, out, deps } = setup({ analytics: null });
    await telemetry.startAnalytics();
    telemetry.Analytics.meetingJoined("reminder");
    expect(deps.loadAnalyticsClient).not.toHaveBeenCalled();
    expect(out.lines).toEqual([{ kind: "debug", parts: ["📊 meeting_joined", { source: "reminder" }] }]);
  });

  it.each([
    ["an error object", new TypeError("chunk failed"), "⚠️ Analytics failed to start: TypeError"],
    ["a thrown text", "boom", "⚠️ Analytics failed to start: string"],
  ])("reports a failed load of %s, loses the queue and never tries again", async (_name, thrown, line) => {
    const { telemetry, out, deps, loading, analyticsClient } = setup();
    const started = telemetry.startAnalytics();
    telemetry.Analytics.appOpened();
    loading.reject(thrown);
    await started;
    expect(out.texts("warn")).toEqual([line]);
    await telemetry.startAnalytics();
    telemetry.Analytics.appOpened();
    expect(deps.loadAnalyticsClient).toHaveBeenCalledTimes(1);
    expect(analyticsClient.captured).toEqual([]);
  });

  it("a second start while loading does nothing", async () => {
    const { telemetry, deps, loading, analyticsClient } = setup();
    const first = telemetry.startAnalytics();
    await telemetry.startAnalytics();
    loading.resolve(analyticsClient);
    await first;
    await telemetry.startAnalytics();
    expect(deps.loadAnalyticsClient).toHaveBeenCalledTimes(1);
    expect(analyticsClient.init).toHaveBeenCalledTimes(1);
  });
});
