// A fake of the bridge operations that the reminder engine and the settings stores use. Every call
// is recorded with its command name and arguments; answers and failures are set per test.

import {
  decodeOverlayAction,
  decodeOverlayNotFocused,
  decodeReminderDue,
  decodeSystemState,
  type OverlayNotFocusedPayload,
  type OverlayPayload,
  type ReceivedOverlayAction,
  type ReminderDuePayload,
  type SystemStatePayload,
  type Unlisten,
  type UserNotificationState,
  type WakeTimerStatus,
} from "../../shared/bridge";

export interface BridgeCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Handler = (payload: never) => void;

export class FakeBridge {
  readonly calls: BridgeCall[] = [];
  readonly listeners = new Map<string, Handler[]>();

  notificationState: () => Promise<UserNotificationState | undefined> = async () => "acceptsNotifications";
  showOverlayResult: () => Promise<null | undefined> = async () => null;
  toastResult: () => Promise<void> = async () => undefined;
  wakeStatus: () => Promise<WakeTimerStatus | undefined> = async () => undefined;
  setWakeResult: () => Promise<null | undefined> = async () => null;

  private record(cmd: string, args: Record<string, unknown> = {}) {
    this.calls.push({ cmd, args });
  }

  // Payloads pass the bridge's own decoders, so a test delivers what the core sends and the
  // listener gets what the real bridge would hand it (nothing, for a payload the bridge refuses).
  private listen<T>(event: string, decode: (value: unknown) => T | null, handler: (payload: T) => void): Promise<Unlisten> {
    const list = this.listeners.get(event) ?? [];
    const decoded = (raw: unknown) => {
      const payload = decode(raw);
      if (payload !== null) handler(payload);
    };
    list.push(decoded);
    this.listeners.set(event, list);
    return Promise.resolve(() => undefined);
  }

  /** Delivers a core event to every listener of it, as the shell would. */
  emit(event: string, payload: unknown): void {
    for (const handler of this.listeners.get(event) ?? []) (handler as (p: unknown) => void)(payload);
  }

  named(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  timerSchedule = (id: string, fireAt: number | Date) => {
    this.record("timer_schedule", { id, fireAt: fireAt instanceof Date ? fireAt.getTime() : fireAt });
    return Promise.resolve(null);
  };
  timerCancel = (id: string) => {
    this.record("timer_cancel", { id });
    return Promise.resolve(null);
  };
  timerCancelAll = () => {
    this.record("timer_cancel_all");
    return Promise.resolve(null);
  };
  userNotificationState = () => {
    this.record("user_notification_state");
    return this.notificationState();
  };
  showOverlay = (payload: OverlayPayload) => {
    this.record("show_overlay", { payload: { ...payload } });
    return this.showOverlayResult();
  };
  prepareOverlay = (payload: OverlayPayload, fireAt: number) => {
    this.record("prepare_overlay", { payload: { ...payload }, fireAt });
    return Promise.resolve(null);
  };
  closeOverlay = (eventId: string) => {
    this.record("close_overlay", { eventId });
    return Promise.resolve(null);
  };
  sendToast = (title: string, body: string) => {
    this.record("toast", { title, body });
    return this.toastResult();
  };
  wakeTimerStatus = () => {
    this.record("wake_timer_status");
    return this.wakeStatus();
  };
  setWakeTimersEnabled = (enabled: boolean) => {
    this.record("set_wake_timers_enabled", { enabled });
    return this.setWakeResult();
  };

  onReminderDue = (handler: (payload: ReminderDuePayload) => void) => this.listen("reminder-due", decodeReminderDue, handler);
  onReminderSoon = (handler: (payload: ReminderDuePayload) => void) => this.listen("reminder-soon", decodeReminderDue, handler);
  onSystemStateChanged = (handler: (payload: SystemStatePayload) => void) =>
    this.listen("system-state-changed", decodeSystemState, handler);
  onOverlayAction = (handler: (payload: ReceivedOverlayAction) => void) => this.listen("overlay-action", decodeOverlayAction, handler);
  onOverlayNotFocused = (handler: (payload: OverlayNotFocusedPayload) => void) =>
    this.listen("overlay-not-focused", decodeOverlayNotFocused, handler);
}
