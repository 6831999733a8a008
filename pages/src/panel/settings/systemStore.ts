// What the Settings tab asks of the system outside the page: the power plan's reading for the wake
// row, sound previews, the power options, and the links out (privacy policy, feedback mail).

import type { NativeBridgeApi, PowerSchemeValue, WakeAlarm, WakeTimerStatus } from "../../shared/bridge";
import { BOOLEAN, isRecord, orNull, record, required, TEXT, valueOr } from "../../shared/decode";
import { ObservableStore } from "../../shared/store";
import { sendFeedback, type UserAgentSource } from "./feedbackMail";

export type SystemBridge = Pick<NativeBridgeApi, "playSound" | "openPowerSettings" | "onPanelShown" | "openExternal"> & {
  wakeTimerStatus(): Promise<unknown>;
  /** The core's `system_info`; absent where there is no core to ask. */
  systemInfo?: () => Promise<unknown>;
};

export interface SystemDeps {
  bridge: SystemBridge;
  feedbackEmail: string | null;
  /** The product's web site; its privacy page is "/privacy" under it. */
  websiteUrl: string | null;
  userAgent: UserAgentSource;
}

const SCHEME_VALUES: ReadonlySet<unknown> = new Set(["disabled", "enabled", "importantOnly", "unknown"]);
const isSchemeValue = (value: unknown): value is Exclude<PowerSchemeValue, null> => SCHEME_VALUES.has(value);

function decodeWakeAlarm(value: unknown): WakeAlarm | undefined {
  if (!isRecord(value)) return undefined;
  return {
    armable: value.armable === true,
    reason: value.reason === "permission" || value.reason === "unsupported" ? value.reason : null,
    error: valueOr(value, "error", TEXT, null),
    program: valueOr(value, "program", TEXT, ""),
  };
}

/**
 * The core's `wake_timer_status` answer; null unless it says whether reading the power plan is
 * supported. A plan value the page does not know reads as "unknown".
 */
export const decodeWakeTimerStatus = orNull((value, path): WakeTimerStatus => {
  const o = record(value, path);
  const scheme = (member: string): PowerSchemeValue => (o[member] === null ? null : isSchemeValue(o[member]) ? o[member] : "unknown");
  const status: WakeTimerStatus = {
    supported: required(o, "supported", path, BOOLEAN),
    ac: scheme("ac"),
    dc: scheme("dc"),
    hasBattery: o.hasBattery === true,
    modernStandby: o.modernStandby === true,
  };
  const alarm = decodeWakeAlarm(o.wakeAlarm);
  if (alarm) status.wakeAlarm = alarm;
  return status;
});

export class SystemStore extends ObservableStore {
  /** The last power-plan reading; null when there was none or it did not read. */
  powerPlan: WakeTimerStatus | null = null;
  /** Whether the reading since the last `watchPowerPlan` has answered. */
  powerPlanChecked = false;
  private m_watch = 0;

  constructor(private readonly m_deps: SystemDeps) {
    super();
  }

  /**
   * Reads the power plan now and at every "panel-shown" until the returned function is called;
   * answers that arrive after that are dropped.
   */
  watchPowerPlan(): () => void {
    const watch = ++this.m_watch;
    const current = () => watch === this.m_watch;
    const settle = (status: WakeTimerStatus | null) => {
      if (!current()) return;
      this.powerPlan = status;
      this.powerPlanChecked = true;
      this.changed();
    };
    const read = () => {
      this.m_deps.bridge.wakeTimerStatus().then(
        (answer) => settle(decodeWakeTimerStatus(answer)),
        () => settle(null),
      );
    };
    this.powerPlan = null;
    this.powerPlanChecked = false;
    this.changed();
    read();
    let unlisten: (() => void) | null = null;
    let stopped = false;
    this.m_deps.bridge
      .onPanelShown(() => read())
      .then(
        (stop) => {
          // A watcher that went before its registration completed undoes the registration here.
          if (stopped) stop();
          else unlisten = stop;
        },
        () => undefined,
      );
    return () => {
      stopped = true;
      unlisten?.();
      if (!current()) return;
      // The next watcher starts from "not checked yet", as a row shown anew does. Nobody watches
      // now, so nobody is told.
      this.m_watch += 1;
      this.powerPlan = null;
      this.powerPlanChecked = false;
    };
  }

  openPowerSettings(): void {
    this.m_deps.bridge.openPowerSettings().catch(() => undefined);
  }

  playSound(name: string): void {
    this.m_deps.bridge.playSound(name).catch(() => undefined);
  }

  // A build without a web site or a feedback address offers neither link rather than dead ones.
  get canOpenPrivacyPolicy(): boolean {
    return this.m_deps.websiteUrl !== null;
  }

  get canSendFeedback(): boolean {
    return this.m_deps.feedbackEmail !== null;
  }

  openPrivacyPolicy(): void {
    if (this.m_deps.websiteUrl === null) return;
    this.m_deps.bridge.openExternal(`${this.m_deps.websiteUrl}/privacy`).catch(() => undefined);
  }

  sendFeedback(): void {
    const { bridge, feedbackEmail, userAgent } = this.m_deps;
    if (feedbackEmail === null) return;
    sendFeedback({
      recipient: feedbackEmail,
      userAgent,
      openExternal: (url) => bridge.openExternal(url),
      systemInfo: bridge.systemInfo,
    }).catch(() => undefined);
  }
}
