import { describe, expect, it, vi } from "vitest";
import {
  createNativeBridge,
  decodeOverlayAction,
  decodeOverlayPayload,
  decodeSystemState,
  type NativeBridgeApi,
  type NotificationModule,
  type OverlayPayload,
  type ShellHost,
  toWellFormed,
  WINDOW_CLOSED_BEFORE_REPLY,
} from "./bridge";
import { createNotificationModule } from "./notification";

interface Recorder {
  debug: unknown[][];
  warn: unknown[][];
  opened: string[];
}

function outsideShell(): { bridge: NativeBridgeApi; log: Recorder } {
  const log: Recorder = { debug: [], warn: [], opened: [] };
  const bridge = createNativeBridge({
    host: null,
    debug: (...parts) => log.debug.push(parts),
    warn: (...parts) => log.warn.push(parts),
    openWindow: (url) => log.opened.push(url),
    loadNotifications: () => Promise.reject(new Error("not outside the shell")),
  });
  return { bridge, log };
}

class FakeShell implements ShellHost {
  shell = true as const;
  label = "overlay-3";
  calls: [string, Record<string, unknown>][] = [];
  answers = new Map<string, unknown>();
  /** Commands that the channel rejects, with its text (the channel rejects with texts, not errors). */
  rejections = new Map<string, string>();
  listeners = new Map<string, (payload: unknown) => void>();
  unlistened: string[] = [];

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push([cmd, args]);
    const rejection = this.rejections.get(cmd);
    if (rejection !== undefined) return Promise.reject(rejection);
    const answer = this.answers.get(cmd);
    return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer ?? null);
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    this.listeners.set(event, handler);
    return Promise.resolve(() => this.unlistened.push(event));
  }
}

function insideShell(notifications?: (host: ShellHost) => Promise<NotificationModule>) {
  const shell = new FakeShell();
  const log: Recorder = { debug: [], warn: [], opened: [] };
  const bridge = createNativeBridge({
    host: shell,
    debug: (...parts) => log.debug.push(parts),
    warn: (...parts) => log.warn.push(parts),
    openWindow: (url) => log.opened.push(url),
    loadNotifications: notifications ?? (() => Promise.reject(new Error("unused"))),
  });
  return { bridge, shell, log };
}

const PAYLOAD: OverlayPayload = {
  eventId: "e1",
  title: "Standup",
  startDate: "2026-01-06T09:00:00.000Z",
  startMs: Date.UTC(2026, 0, 6, 9),
  endDate: "2026-01-06T09:15:00.000Z",
  location: null,
  meetingLink: "https://meet.google.com/abc-defg-hij",
  calendar: "Work",
  calendarColor: "#0a84ff",
  formattedTime: "9:00 AM - 9:15 AM",
  canSnooze: true,
  soundName: "Glass",
  repeatSound: false,
  repeatDuration: null,
  isTest: false,
};

// Every wrapper, the command it sends and its exact argument record.
const WRAPPERS: [string, (b: NativeBridgeApi) => Promise<unknown>, string, Record<string, unknown>][] = [
  ["resizePanel", (b) => b.resizePanel(312), "resize_panel", { height: 312 }],
  ["setPanelPinned", (b) => b.setPanelPinned(true, "google"), "set_panel_pinned", { pinned: true, reason: "google" }],
  ["autostartState", (b) => b.autostartState(), "autostart_state", {}],
  ["autostartSet", (b) => b.autostartSet(false), "autostart_set", { enabled: false }],
  ["updateCheck", (b) => b.updateCheck(), "update_check", {}],
  ["updateInstall", (b) => b.updateInstall(), "update_install", {}],
  ["timerSchedule", (b) => b.timerSchedule("e1", 1767690000000), "timer_schedule", { id: "e1", fireAt: 1767690000000 }],
  [
    "timerSchedule with a date",
    (b) => b.timerSchedule("e1", new Date(1767690000000)),
    "timer_schedule",
    { id: "e1", fireAt: 1767690000000 },
  ],
  ["timerCancel", (b) => b.timerCancel("e1"), "timer_cancel", { id: "e1" }],
  ["timerCancelAll", (b) => b.timerCancelAll(), "timer_cancel_all", {}],
  ["setWakeTimersEnabled", (b) => b.setWakeTimersEnabled(true), "set_wake_timers_enabled", { enabled: true }],
  ["wakeTimerStatus", (b) => b.wakeTimerStatus(), "wake_timer_status", {}],
  ["openPowerSettings", (b) => b.openPowerSettings(), "open_power_settings", {}],
  ["showOverlay", (b) => b.showOverlay(PAYLOAD), "show_overlay", { payload: PAYLOAD }],
  ["overlayPayload", (b) => b.overlayPayload(), "overlay_payload", {}],
  ["closeOverlay", (b) => b.closeOverlay("e1"), "close_overlay", { eventId: "e1" }],
  ["playSound", (b) => b.playSound("Glass"), "play_sound", { name: "Glass" }],
  ["userNotificationState", (b) => b.userNotificationState(), "user_notification_state", {}],
  ["googleOAuthListen", (b) => b.googleOAuthListen("st"), "google_oauth_listen", { expectedState: "st" }],
  ["googleOAuthCancel", (b) => b.googleOAuthCancel(4711), "google_oauth_cancel", { port: 4711 }],
  ["googleTokenPost", (b) => b.googleTokenPost("/token", { code: "c" }), "google_token_post", { path: "/token", form: { code: "c" } }],
  ["microsoftOAuthListen", (b) => b.microsoftOAuthListen("st"), "microsoft_oauth_listen", { expectedState: "st" }],
  ["microsoftOAuthCancel", (b) => b.microsoftOAuthCancel(4711), "microsoft_oauth_cancel", { port: 4711 }],
  ["microsoftTokenPost", (b) => b.microsoftTokenPost({ code: "c" }), "microsoft_token_post", { form: { code: "c" } }],
  ["secretGet", (b) => b.secretGet("google/a@b.c"), "secret_get", { key: "google/a@b.c" }],
  ["secretSet", (b) => b.secretSet("google/a@b.c", "1//tok"), "secret_set", { key: "google/a@b.c", value: "1//tok" }],
  ["secretDelete", (b) => b.secretDelete("google/a@b.c"), "secret_delete", { key: "google/a@b.c" }],
];

describe("NativeBridge inside the desktop shell", () => {
  it.each(WRAPPERS)("%s sends exactly its argument keys", async (_name, call, cmd, args) => {
    const { bridge, shell, log } = insideShell();
    await call(bridge);
    expect(shell.calls).toEqual([[cmd, args]]);
    expect(log.debug).toEqual([]);
  });

  it("sends a shallow copy of the overlay payload, not the caller's object", async () => {
    const { bridge, shell } = insideShell();
    await bridge.showOverlay(PAYLOAD);
    const sent = shell.calls[0]?.[1].payload;
    expect(sent).toEqual(PAYLOAD);
    expect(sent).not.toBe(PAYLOAD);
  });

  it("passes the core's answer through and rejects with its error text", async () => {
    const { bridge, shell } = insideShell();
    shell.answers.set("autostart_state", "enabledByPolicy");
    shell.answers.set("secret_set", new Error("invalid secret key"));
    await expect(bridge.autostartState()).resolves.toBe("enabledByPolicy");
    await expect(bridge.secretSet("bad key", "v")).rejects.toThrow("invalid secret key");
  });

  it("decodes event payloads and drops malformed ones with a warning", async () => {
    const { bridge, shell, log } = insideShell();
    const due: unknown[] = [];
    const unlisten = await bridge.onReminderDue((payload) => due.push(payload));
    const deliver = shell.listeners.get("reminder-due");
    deliver?.({ id: "e1", fireAt: 1000 });
    deliver?.({ id: 7, fireAt: 1000 });
    deliver?.(null);
    expect(due).toEqual([{ id: "e1", fireAt: 1000 }]);
    expect(log.warn).toHaveLength(2);
    unlisten();
    expect(shell.unlistened).toEqual(["reminder-due"]);
  });

  it("listens to every core event under its own name", async () => {
    const { bridge, shell } = insideShell();
    const noop = () => {};
    await Promise.all([
      bridge.onPanelShown(noop),
      bridge.onCheckForUpdates(noop),
      bridge.onReminderDue(noop),
      bridge.onOverlayAction(noop),
      bridge.onOverlayNotFocused(noop),
      bridge.onSystemStateChanged(noop),
      bridge.onGoogleOAuthRedirect(noop),
      bridge.onMicrosoftOAuthRedirect(noop),
    ]);
    expect([...shell.listeners.keys()].sort()).toEqual(
      [
        "check-for-updates",
        "google-oauth-redirect",
        "microsoft-oauth-redirect",
        "overlay-action",
        "overlay-not-focused",
        "panel-shown",
        "reminder-due",
        "system-state-changed",
      ].sort(),
    );
  });

  it("sends the overlay's choice to the panel window, closes its own window and opens links", async () => {
    const { bridge, shell } = insideShell();
    await bridge.emitOverlayAction({ eventId: "e1", action: "snooze", minutes: 10 });
    await bridge.destroyCurrentWindow();
    await bridge.openExternal("https://meet.google.com/abc-defg-hij");
    expect(shell.calls).toEqual([
      ["plugin:event|emit_to", { target: "panel", event: "overlay-action", payload: { eventId: "e1", action: "snooze", minutes: 10 } }],
      ["plugin:window|destroy", { label: "overlay-3" }],
      ["plugin:opener|open_url", { url: "https://meet.google.com/abc-defg-hij" }],
    ]);
  });

  it.each([
    ["the window went before the reply could come: done", WINDOW_CLOSED_BEFORE_REPLY, null],
    ["the shell refused: its text", "a window may destroy only itself", "a window may destroy only itself"],
  ])("destroying its own window, %s", async (_name, rejection, expected) => {
    const { bridge, shell } = insideShell();
    shell.rejections.set("plugin:window|destroy", rejection);
    const failure = await bridge.destroyCurrentWindow().catch((error: unknown) => error);
    expect(failure ?? null).toBe(expected);
  });

  describe("sendToast", () => {
    function notifications(granted: boolean, answer: string) {
      const shown: { title: string; body: string }[] = [];
      const module: NotificationModule = {
        isPermissionGranted: vi.fn(() => Promise.resolve(granted)),
        requestPermission: vi.fn(() => Promise.resolve(answer)),
        sendNotification: vi.fn((options: { title: string; body: string }) => {
          shown.push(options);
          return Promise.resolve();
        }),
      };
      return { module, shown };
    }

    it.each([
      ["permission already granted", true, "denied", 1, 0],
      ["permission granted on request", false, "granted", 1, 1],
      ["permission refused", false, "denied", 0, 1],
      ["request left undecided", false, "default", 0, 1],
    ])("%s", async (_name, granted, answer, shownCount, requests) => {
      const { module, shown } = notifications(granted, answer);
      const load = vi.fn(() => Promise.resolve(module));
      const { bridge } = insideShell(load);
      await bridge.sendToast("Standup", "Starts now");
      expect(shown).toHaveLength(shownCount);
      if (shownCount) expect(shown[0]).toEqual({ title: "Standup", body: "Starts now" });
      expect(module.requestPermission).toHaveBeenCalledTimes(requests);
    });

    it("loads the notification module once and retries a failed load", async () => {
      const { module } = notifications(true, "granted");
      const load = vi.fn<() => Promise<NotificationModule>>().mockRejectedValueOnce(new Error("chunk failed")).mockResolvedValue(module);
      const { bridge } = insideShell(load);
      await expect(bridge.sendToast("a", "b")).rejects.toThrow("chunk failed");
      await bridge.sendToast("a", "b");
      await bridge.sendToast("a", "b");
      expect(load).toHaveBeenCalledTimes(2);
      expect(module.sendNotification).toHaveBeenCalledTimes(2);
    });
  });
});

const HIGH = "\ud83d";
const LOW = "\ude00";
const GRIN = HIGH + LOW;

describe("toWellFormed", () => {
  it.each([
    ["a lone high half", `a${HIGH}b`, "a\uFFFDb"],
    ["a lone low half", `${LOW}b`, "\uFFFDb"],
    ["a high half at the end", `cut ${HIGH}`, "cut \uFFFD"],
    ["a reversed pair", LOW + HIGH, "\uFFFD\uFFFD"],
    ["a pair split by a character", `${HIGH}x${LOW}`, "\uFFFDx\uFFFD"],
    ["two high halves then a low one", HIGH + GRIN, `\uFFFD${GRIN}`],
    ["a whole pair", `ok ${GRIN}`, `ok ${GRIN}`],
    ["no halves", "Standup", "Standup"],
    ["empty", "", ""],
  ])("%s", (_name, text, want) => {
    expect(toWellFormed(text)).toBe(want);
    // The engines that have it agree.
    const native = (text as { toWellFormed?: () => string }).toWellFormed;
    if (native) expect(native.call(text)).toBe(want);
  });
});

describe("NativeBridge posts well-formed text", () => {
  // JSON.stringify writes a half character as an escape that the core's parser would refuse.
  const halfEscape = /\\ud[89a-f][0-9a-f]{2}/i;

  it("in every text and key of a call's arguments", async () => {
    const { bridge, shell } = insideShell();
    await bridge.showOverlay({ ...PAYLOAD, title: `Launch ${HIGH}`, location: `Room ${GRIN}` });
    await bridge.timerSchedule(`e${LOW}`, 1767690000000);
    await bridge.secretSet("google/a@b.c", `tok${HIGH}`);
    await bridge.googleTokenPost("/token", { [`co${HIGH}de`]: "c", list: [LOW] } as unknown as Record<string, string>);
    expect(shell.calls).toEqual([
      ["show_overlay", { payload: { ...PAYLOAD, title: "Launch \uFFFD", location: `Room ${GRIN}` } }],
      ["timer_schedule", { id: "e\uFFFD", fireAt: 1767690000000 }],
      ["secret_set", { key: "google/a@b.c", value: "tok\uFFFD" }],
      ["google_token_post", { path: "/token", form: { "co\uFFFDde": "c", list: ["\uFFFD"] } }],
    ]);
    for (const [, args] of shell.calls) expect(JSON.stringify(args)).not.toMatch(halfEscape);
  });

  it("in the backup toast, through the notification module", async () => {
    const { bridge, shell } = insideShell((host) => Promise.resolve(createNotificationModule(host)));
    shell.answers.set("plugin:notification|is_permission_granted", true);
    await bridge.sendToast(`Launch ${HIGH}`, `in 5 min ${LOW}`);
    expect(shell.calls.at(-1)).toEqual(["plugin:notification|notify", { options: { title: "Launch \uFFFD", body: "in 5 min \uFFFD" } }]);
  });

  it("and leaves raw bytes and other values as they are", async () => {
    const { bridge, shell } = insideShell();
    const bytes = new Uint8Array([0xd8, 0x3d]);
    await bridge.callNative("play_sound", { bytes, n: 5, flag: true, none: null, when: new Date(0) });
    const sent = shell.calls[0]?.[1];
    expect(sent?.bytes).toBe(bytes);
    expect(sent).toEqual({ bytes, n: 5, flag: true, none: null, when: new Date(0) });
  });
});

describe("NativeBridge outside the desktop shell", () => {
  it.each(WRAPPERS)("%s resolves to nothing", async (_name, call) => {
    const { bridge } = outsideShell();
    await expect(call(bridge)).resolves.toBeUndefined();
  });

  it.each([
    ["secret_set", (b: NativeBridgeApi) => b.secretSet("google/jane@example.com", "1//refresh-token")],
    ["google_token_post", (b: NativeBridgeApi) => b.googleTokenPost("/token", { client_secret: "shh", code: "4/abc" })],
    ["microsoft_token_post", (b: NativeBridgeApi) => b.microsoftTokenPost({ refresh_token: "M.C5_x" })],
  ])("never prints the arguments of %s", async (cmd, call) => {
    const { bridge, log } = outsideShell();
    await call(bridge);
    expect(log.debug).toEqual([[`[native] ${cmd}`, "(arguments redacted)"]]);
    const printed = JSON.stringify(log.debug);
    for (const secret of ["1//refresh-token", "shh", "4/abc", "M.C5_x", "jane@example.com"]) {
      expect(printed).not.toContain(secret);
    }
  });

  it("prints other commands with their arguments, or the empty text without any", async () => {
    const { bridge, log } = outsideShell();
    await bridge.timerSchedule("e1", 5);
    await bridge.timerCancelAll();
    await bridge.secretGet("google/x");
    expect(log.debug).toEqual([
      ["[native] timer_schedule", { id: "e1", fireAt: 5 }],
      ["[native] timer_cancel_all", ""],
      ["[native] secret_get", { key: "google/x" }],
    ]);
  });

  it("registers no listener and writes debug lines for the window operations", async () => {
    const { bridge, log } = outsideShell();
    const unlisten = await bridge.onReminderDue(() => {});
    expect(() => unlisten()).not.toThrow();
    await bridge.emitOverlayAction({ eventId: "e1", action: "join" });
    await bridge.destroyCurrentWindow();
    await bridge.sendToast("Title", "Body");
    await bridge.openExternal("https://example.com/");
    expect(log.debug).toEqual([
      ["[native] overlay-action", { eventId: "e1", action: "join" }],
      ["[native] destroy current window"],
      ["[native] toast", "Title", "Body"],
    ]);
    expect(log.opened).toEqual(["https://example.com/"]);
    expect(bridge.isDesktopShell).toBe(false);
  });
});

describe("overlay action decoding", () => {
  it.each<[unknown, unknown]>([
    [
      { eventId: "e", action: "dismiss", timeOnScreenSeconds: 12 },
      { eventId: "e", action: "dismiss", timeOnScreenSeconds: 12 },
    ],
    [
      { eventId: "e", action: "join", extra: 1 },
      { eventId: "e", action: "join" },
    ],
    [
      { eventId: "e", action: "snooze", minutes: 5 },
      { eventId: "e", action: "snooze", minutes: 5 },
    ],
    [
      { eventId: "e", action: "snooze" },
      { eventId: "e", action: "other" },
    ],
    [
      { eventId: "e", action: "dismiss" },
      { eventId: "e", action: "dismiss" },
    ],
    [
      { eventId: "e", action: "explode" },
      { eventId: "e", action: "other" },
    ],
    [{ eventId: "e" }, { eventId: "e", action: "other" }],
    [{ action: "join" }, null],
    [[], null],
    ["join", null],
  ])("%j", (input, want) => {
    expect(decodeOverlayAction(input)).toEqual(want);
  });
});

describe("overlay payload decoding", () => {
  // The core keeps whatever the panel sent and insists only on the event id; the overlay shows what
  // there is of the rest.
  const EMPTY = {
    title: "",
    startDate: "",
    startMs: Number.NaN,
    endDate: "",
    location: null,
    meetingLink: null,
    calendar: "",
    calendarColor: "",
    formattedTime: "",
    canSnooze: false,
    soundName: null,
    repeatSound: false,
    repeatDuration: null,
    isTest: false,
  };
  it.each<[string, unknown, unknown]>([
    ["a whole payload", PAYLOAD, PAYLOAD],
    ["an event id alone", { eventId: "e2e-1" }, { eventId: "e2e-1", ...EMPTY }],
    [
      "members of other types",
      { ...PAYLOAD, title: 7, canSnooze: "yes", repeatDuration: "60" },
      { ...PAYLOAD, title: "", canSnooze: false, repeatDuration: null },
    ],
    ["no event id", { ...PAYLOAD, eventId: 42 }, null],
    ["nothing", null, null],
    ["a text", JSON.stringify(PAYLOAD), null],
  ])("%s", (_name, input, want) => {
    expect(decodeOverlayPayload(input)).toEqual(want);
  });

  it("hands the core's answer to the overlay decoded", async () => {
    const { bridge, shell } = insideShell();
    shell.answers.set("overlay_payload", { eventId: "e1", title: "Standup" });
    expect(await bridge.overlayPayload()).toEqual({ ...EMPTY, eventId: "e1", title: "Standup" });
    shell.answers.set("overlay_payload", null);
    expect(await bridge.overlayPayload()).toBeNull();
  });
});

describe("system-state decoding", () => {
  // Every report reaches the listeners: the plan and the account caches follow any change.
  it.each<[unknown, unknown]>([
    [
      { reason: "tick-gap", driftMs: 7001 },
      { reason: "tick-gap", driftMs: 7001 },
    ],
    [
      { reason: "resume", driftMs: 0 },
      { reason: "resume", driftMs: 0 },
    ],
    [{ driftMs: 12 }, { reason: "unknown", driftMs: 12 }],
    [
      { reason: "lid-closed", driftMs: 0 },
      { reason: "unknown", driftMs: 0 },
    ],
    [{ reason: "clock-jump" }, { reason: "clock-jump", driftMs: 0 }],
    [null, { reason: "unknown", driftMs: 0 }],
    ["resume", { reason: "unknown", driftMs: 0 }],
  ])("%j", (input, want) => {
    expect(decodeSystemState(input)).toEqual(want);
  });
});
