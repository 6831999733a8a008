// NativeBridge: the one module of the pages that talks to the core. Every command has one wrapper
// with fixed argument keys and every core event one listener. Outside the desktop shell (a plain
// browser during development) calls only write "[native] " debug lines and resolve to nothing.

import type { NotificationModule, ShellHost } from "./bridgeTypes";
import { BOOLEAN, DecodeError, isFiniteNumber, isRecord, NUMBER, orNull, record, reqText, required, TEXT, valueOr } from "./decode";

export type { NotificationModule, ShellHost } from "./bridgeTypes";

declare global {
  interface Window {
    __CHIMEWELL__?: ShellHost;
  }
}

export type AutostartState = "enabled" | "disabled" | "disabledByUser" | "disabledByPolicy" | "enabledByPolicy" | "unavailable";

export type UserNotificationState =
  "notPresent" | "busy" | "fullScreenD3D" | "presentation" | "acceptsNotifications" | "quietTime" | "app" | "unknown";

export type UpdateCheckResult =
  { status: "available"; version: string; notes: string } | { status: "upToDate" } | { status: "unavailable" };

export type PowerSchemeValue = "disabled" | "enabled" | "importantOnly" | "unknown" | null;

/** Where the process's rights govern waking (Linux): whether a wake alarm could be created. */
export interface WakeAlarm {
  armable: boolean;
  /** "permission" (no CAP_WAKE_ALARM) or "unsupported" (no clock that wakes the machine). */
  reason: "permission" | "unsupported" | null;
  error: string | null;
  /** The program's own file, which the capability is granted to. */
  program: string;
}

export interface WakeTimerStatus {
  supported: boolean;
  ac: PowerSchemeValue;
  dc: PowerSchemeValue;
  hasBattery: boolean;
  modernStandby: boolean;
  wakeAlarm?: WakeAlarm;
}

/** The operating system, as the core reads it. */
export interface SystemInfo {
  platform: "linux" | "windows";
  osName: string;
  osVersion: string;
}

export interface TokenPostResult {
  status: number;
  body: string;
}

export interface OverlayPayload {
  eventId: string;
  title: string;
  startDate: string;
  startMs: number;
  endDate: string;
  location: string | null;
  meetingLink: string | null;
  calendar: string;
  calendarColor: string;
  formattedTime: string;
  canSnooze: boolean;
  soundName: string | null;
  repeatSound: boolean;
  repeatDuration: number | null;
  isTest: boolean;
}

export type OverlayAction =
  | { eventId: string; action: "dismiss"; timeOnScreenSeconds: number }
  | { eventId: string; action: "join" }
  | { eventId: string; action: "snooze"; minutes: number };

/**
 * An "overlay-action" as the panel receives it: the overlay's own kinds, a dismissal whose time on
 * screen is missing, or a kind the panel does not know. The overlay has closed its window either
 * way, so every one of them still has its core window closed.
 */
export type ReceivedOverlayAction =
  OverlayAction | { eventId: string; action: "dismiss"; timeOnScreenSeconds?: undefined } | { eventId: string; action: "other" };

export interface ReminderDuePayload {
  id: string;
  fireAt: number;
}

export interface SystemStatePayload {
  /** "unknown" when the core sent no reason or one the page does not know. */
  reason: "tick-gap" | "clock-jump" | "resume" | "time-change" | "unknown";
  driftMs: number;
}

export interface RedirectPayload {
  query: string | null;
  port: number;
}

export interface OverlayNotFocusedPayload {
  eventId: string;
}

export type Unlisten = () => void;

export interface BridgeDeps {
  /** The shell's command channel, or null outside the desktop shell. */
  host: ShellHost | null;
  /** Console debug lines. */
  debug: (...parts: unknown[]) => void;
  /** Console warning lines. */
  warn: (...parts: unknown[]) => void;
  /** Outside the shell: opens a link in a new browser tab. */
  openWindow: (url: string) => void;
  loadNotifications: (host: ShellHost) => Promise<NotificationModule>;
}

/** Commands whose arguments carry secrets and never reach the console. */
export const REDACTED_COMMANDS: ReadonlySet<string> = new Set(["secret_set", "google_token_post", "microsoft_token_post"]);

// ---- Decoders for what arrives from outside the page -------------------------------------------

type PayloadDecoder<T> = (value: unknown) => T | null;

export const decodeReminderDue: PayloadDecoder<ReminderDuePayload> = orNull((value, path) => {
  const o = record(value, path);
  return { id: reqText(o, "id", path), fireAt: required(o, "fireAt", path, NUMBER) };
});

const SYSTEM_STATE_REASONS: ReadonlySet<string> = new Set<SystemStatePayload["reason"]>([
  "tick-gap",
  "clock-jump",
  "resume",
  "time-change",
]);

function isSystemStateReason(value: unknown): value is SystemStatePayload["reason"] {
  return typeof value === "string" && SYSTEM_STATE_REASONS.has(value);
}

// Never refused: whatever the core says, the system's state changed, and the plan and the account
// caches must follow.
export const decodeSystemState = (value: unknown): SystemStatePayload => {
  const o = isRecord(value) ? value : {};
  return {
    reason: isSystemStateReason(o.reason) ? o.reason : "unknown",
    driftMs: isFiniteNumber(o.driftMs) ? o.driftMs : 0,
  };
};

export const decodeRedirect: PayloadDecoder<RedirectPayload> = orNull((value, path) => {
  const o = record(value, path);
  // The query is there, as a text or as null; only its absence is refused.
  if (o.query !== null && typeof o.query !== "string") throw new DecodeError("string or null", `${path}.query`);
  return { query: o.query, port: required(o, "port", path, NUMBER) };
});

export const decodeOverlayNotFocused: PayloadDecoder<OverlayNotFocusedPayload> = orNull((value, path) => ({
  eventId: reqText(record(value, path), "eventId", path),
}));

// Only an action without an event id is refused: there is no overlay to close for it.
export const decodeOverlayAction: PayloadDecoder<ReceivedOverlayAction> = orNull((value, path) => {
  const o = record(value, path);
  const eventId = reqText(o, "eventId", path);
  switch (o.action) {
    case "dismiss":
      return isFiniteNumber(o.timeOnScreenSeconds)
        ? { eventId, action: "dismiss", timeOnScreenSeconds: o.timeOnScreenSeconds }
        : { eventId, action: "dismiss" };
    case "join":
      return { eventId, action: "join" };
    case "snooze":
      // A snooze without its minutes cannot be planned; the overlay still goes.
      return isFiniteNumber(o.minutes) ? { eventId, action: "snooze", minutes: o.minutes } : { eventId, action: "other" };
    default:
      return { eventId, action: "other" };
  }
});

/**
 * The payload the core keeps for an overlay window: the one the panel sent with `show_overlay`. The
 * core insists only on the event id, so only that is refused; any other member that is missing or
 * of another type reads as empty, and the view shows what there is.
 */
export const decodeOverlayPayload: PayloadDecoder<OverlayPayload> = orNull((value, path) => {
  const o = record(value, path);
  const text = (member: string) => valueOr(o, member, TEXT, "");
  const flag = (member: string) => valueOr(o, member, BOOLEAN, false);
  return {
    eventId: reqText(o, "eventId", path),
    title: text("title"),
    startDate: text("startDate"),
    startMs: valueOr(o, "startMs", NUMBER, Number.NaN),
    endDate: text("endDate"),
    location: valueOr(o, "location", TEXT, null),
    meetingLink: valueOr(o, "meetingLink", TEXT, null),
    calendar: text("calendar"),
    calendarColor: text("calendarColor"),
    formattedTime: text("formattedTime"),
    canSnooze: flag("canSnooze"),
    soundName: valueOr(o, "soundName", TEXT, null),
    repeatSound: flag("repeatSound"),
    repeatDuration: valueOr(o, "repeatDuration", NUMBER, null),
    isTest: flag("isTest"),
  };
});

// ---- Well-formed text ----------------------------------------------------------------------------

/**
 * `text` with every half of a UTF-16 surrogate pair that lacks its other half replaced by U+FFFD,
 * as `String.prototype.toWellFormed` does; not every engine the pages run in has it. A title cut
 * inside an emoji, or odd provider data, would otherwise reach the core as an escape of half a
 * character.
 */
export function toWellFormed(text: string): string {
  let result = "";
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0xd800 || unit > 0xdfff) continue;
    if (unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        i++;
        continue;
      }
    }
    result += text.slice(start, i) + "\uFFFD";
    start = i + 1;
  }
  return start === 0 ? text : result + text.slice(start);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null) return false;
  const prototype: unknown = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

/**
 * A copy of a call's arguments whose texts, keys included, are well formed. Only texts, arrays and
 * plain records are copied; anything else (numbers, raw bytes) goes as it is.
 */
export function wellFormedValue(value: unknown): unknown {
  if (typeof value === "string") return toWellFormed(value);
  if (Array.isArray(value)) return value.map(wellFormedValue);
  if (isPlainObject(value)) {
    const copy: Record<string, unknown> = {};
    for (const [key, member] of Object.entries(value)) copy[toWellFormed(key)] = wellFormedValue(member);
    return copy;
  }
  return value;
}

/** The shell's channel, with every call's text made well formed before it is posted. */
function wellFormedHost(host: ShellHost): ShellHost {
  return {
    shell: true,
    label: host.label,
    invoke(cmd, args) {
      let sent: Record<string, unknown>;
      try {
        sent = wellFormedValue(args) as Record<string, unknown>;
      } catch (error) {
        // A cyclic record cannot be posted either way; the call fails as the channel would fail it.
        return Promise.reject(String(error));
      }
      return host.invoke(cmd, sent);
    },
    listen: (event, handler) => host.listen(event, handler),
  };
}

/** How the shell's channel rejects a call whose window was closed before the reply could come. */
export const WINDOW_CLOSED_BEFORE_REPLY = "no reply: the window was closed";

// ---- The bridge ----------------------------------------------------------------------------------

export type NativeBridgeApi = ReturnType<typeof createNativeBridge>;

export function createNativeBridge(deps: BridgeDeps) {
  const host = deps.host && wellFormedHost(deps.host);
  const isDesktopShell = host !== null;

  function callNative<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T | undefined> {
    if (host) return host.invoke(cmd, args ?? {}) as Promise<T>;
    deps.debug(`[native] ${cmd}`, REDACTED_COMMANDS.has(cmd) ? "(arguments redacted)" : (args ?? ""));
    return Promise.resolve(undefined);
  }

  function listenNative(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
    if (!host) return Promise.resolve(() => {});
    return host.listen(event, handler);
  }

  // A payload that does not decode is reported once on the console and never reaches the store.
  function listenDecoded<T>(event: string, decode: PayloadDecoder<T>, handler: (payload: T) => void): Promise<Unlisten> {
    return listenNative(event, (raw) => {
      const payload = decode(raw);
      if (payload === null) {
        deps.warn(`⚠️ Ignored malformed "${event}" payload`);
        return;
      }
      handler(payload);
    });
  }

  let notifications: Promise<NotificationModule> | null = null;

  return {
    isDesktopShell,
    /** The label of the window that holds this page, or null outside the shell. */
    windowLabel: host?.label ?? null,
    callNative,
    listenNative,

    resizePanel: (height: number) => callNative<null>("resize_panel", { height }),
    setPanelPinned: (pinned: boolean, reason: string) => callNative<null>("set_panel_pinned", { pinned, reason }),
    autostartState: () => callNative<AutostartState>("autostart_state"),
    autostartSet: (enabled: boolean) => callNative<AutostartState>("autostart_set", { enabled }),
    updateCheck: () => callNative<UpdateCheckResult>("update_check"),
    updateInstall: () => callNative<null>("update_install"),
    timerSchedule: (id: string, fireAt: number | Date) =>
      callNative<null>("timer_schedule", { id, fireAt: fireAt instanceof Date ? fireAt.getTime() : fireAt }),
    timerCancel: (id: string) => callNative<null>("timer_cancel", { id }),
    timerCancelAll: () => callNative<null>("timer_cancel_all"),
    setWakeTimersEnabled: (enabled: boolean) => callNative<null>("set_wake_timers_enabled", { enabled }),
    wakeTimerStatus: () => callNative<WakeTimerStatus>("wake_timer_status"),
    systemInfo: () => callNative<SystemInfo>("system_info"),
    openPowerSettings: () => callNative<null>("open_power_settings"),
    showOverlay: (payload: OverlayPayload) => callNative<null>("show_overlay", { payload: { ...payload } }),
    /** Has the overlay of the reminder due at `fireAt` made and drawn out of sight, for a show of the same payload. */
    prepareOverlay: (payload: OverlayPayload, fireAt: number) => callNative<null>("prepare_overlay", { payload: { ...payload }, fireAt }),
    /** This overlay window's payload; null when there is none or it does not read. */
    overlayPayload: async () => {
      const answer = await callNative("overlay_payload");
      return answer === undefined ? undefined : decodeOverlayPayload(answer);
    },
    closeOverlay: (eventId: string) => callNative<null>("close_overlay", { eventId }),
    playSound: (name: string) => callNative<boolean>("play_sound", { name }),
    userNotificationState: () => callNative<UserNotificationState>("user_notification_state"),
    googleOAuthListen: (expectedState: string) => callNative<number>("google_oauth_listen", { expectedState }),
    googleOAuthCancel: (port: number) => callNative<null>("google_oauth_cancel", { port }),
    googleTokenPost: (path: string, form: Record<string, string>) => callNative<TokenPostResult>("google_token_post", { path, form }),
    microsoftOAuthListen: (expectedState: string) => callNative<number>("microsoft_oauth_listen", { expectedState }),
    microsoftOAuthCancel: (port: number) => callNative<null>("microsoft_oauth_cancel", { port }),
    microsoftTokenPost: (form: Record<string, string>) => callNative<TokenPostResult>("microsoft_token_post", { form }),
    secretGet: (key: string) => callNative<string | null>("secret_get", { key }),
    secretSet: (key: string, value: string) => callNative<null>("secret_set", { key, value }),
    secretDelete: (key: string) => callNative<null>("secret_delete", { key }),

    // Events without a payload of interest hand the raw payload through.
    onPanelShown: (handler: (payload: unknown) => void) => listenNative("panel-shown", handler),
    onCheckForUpdates: (handler: (payload: unknown) => void) => listenNative("check-for-updates", handler),
    onReminderDue: (handler: (payload: ReminderDuePayload) => void) => listenDecoded("reminder-due", decodeReminderDue, handler),
    /** The earliest planned reminder is due soon; its payload is the due one's. */
    onReminderSoon: (handler: (payload: ReminderDuePayload) => void) => listenDecoded("reminder-soon", decodeReminderDue, handler),
    onOverlayAction: (handler: (payload: ReceivedOverlayAction) => void) => listenDecoded("overlay-action", decodeOverlayAction, handler),
    onOverlayNotFocused: (handler: (payload: OverlayNotFocusedPayload) => void) =>
      listenDecoded("overlay-not-focused", decodeOverlayNotFocused, handler),
    onSystemStateChanged: (handler: (payload: SystemStatePayload) => void) =>
      listenDecoded("system-state-changed", decodeSystemState, handler),
    onGoogleOAuthRedirect: (handler: (payload: RedirectPayload) => void) => listenDecoded("google-oauth-redirect", decodeRedirect, handler),
    onMicrosoftOAuthRedirect: (handler: (payload: RedirectPayload) => void) =>
      listenDecoded("microsoft-oauth-redirect", decodeRedirect, handler),

    /** Sends the user's choice on an overlay to the panel window. */
    emitOverlayAction(action: OverlayAction): Promise<void> {
      if (!host) {
        deps.debug("[native] overlay-action", action);
        return Promise.resolve();
      }
      return host.invoke("plugin:event|emit_to", { target: "panel", event: "overlay-action", payload: action }).then(() => undefined);
    },

    /** Destroys the window that holds this page. Its reply may never come: the window can go first, which is what was asked. */
    destroyCurrentWindow(): Promise<void> {
      if (!host) {
        deps.debug("[native] destroy current window");
        return Promise.resolve();
      }
      return host.invoke("plugin:window|destroy", { label: host.label }).then(
        () => undefined,
        (error: unknown) => {
          if (error !== WINDOW_CLOSED_BEFORE_REPLY) throw error;
        },
      );
    },

    /** Opens a link in the user's default browser or mail program. */
    openExternal(url: string): Promise<void> {
      if (!host) {
        deps.openWindow(url);
        return Promise.resolve();
      }
      return host.invoke("plugin:opener|open_url", { url }).then(() => undefined);
    },

    /**
     * Shows a desktop notification. Failures reject; callers catch them. Without permission nothing
     * is shown and nothing is reported.
     */
    async sendToast(title: string, body: string): Promise<void> {
      if (!host) {
        deps.debug("[native] toast", title, body);
        return;
      }
      if (!notifications) {
        notifications = deps.loadNotifications(host);
        // A failed load is not cached, so a later toast tries again.
        notifications.catch(() => {
          notifications = null;
        });
      }
      const module = await notifications;
      let granted = await module.isPermissionGranted();
      if (!granted) granted = (await module.requestPermission()) === "granted";
      if (granted) await module.sendNotification({ title, body });
    },
  };
}

function readShellHost(): ShellHost | null {
  const candidate = (globalThis as { __CHIMEWELL__?: unknown }).__CHIMEWELL__;
  if (isRecord(candidate) && candidate.shell === true) return candidate as unknown as ShellHost;
  return null;
}

/** The bridge of this page; whether it runs inside the desktop shell is read once, at load. */
export const NativeBridge = createNativeBridge({
  host: readShellHost(),
  debug: (...parts) => console.debug(...parts),
  warn: (...parts) => console.warn(...parts),
  openWindow: (url) => {
    window.open(url, "_blank");
  },
  loadNotifications: async (host) => (await import("./notification")).createNotificationModule(host),
});

export const isDesktopShell: boolean = NativeBridge.isDesktopShell;
