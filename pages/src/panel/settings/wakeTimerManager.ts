// Whether the PC may be woken for reminders, and telling the core so.

import type { NativeBridgeApi } from "../../shared/bridge";
import { BOOLEAN, isRecord, valueOr } from "../../shared/decode";
import { ObservableStore } from "../../shared/store";
import type { AppSettingsManager } from "./appSettingsManager";

export type WakeBridge = Pick<NativeBridgeApi, "setWakeTimersEnabled"> & {
  /** The core's `wake_timer_status` answer, as it comes. */
  wakeTimerStatus(): Promise<unknown>;
};

export interface WakeTimerDeps {
  settings: AppSettingsManager;
  bridge: WakeBridge;
}

const WAKE_OFF_BASE = "Off: your PC isn't woken for reminders. They still appear once it's awake.";

/** The caption under the wake switch while waking is off. */
export function wakeOffText(choice: boolean | null, hasBattery: boolean | null, checked: boolean): string {
  if (choice !== null) return WAKE_OFF_BASE;
  if (hasBattery === true) return `${WAKE_OFF_BASE} Off by default on battery-powered PCs.`;
  if (hasBattery === null && checked) {
    return `${WAKE_OFF_BASE} Couldn't tell if this PC has a battery, so waking is off by default.`;
  }
  return WAKE_OFF_BASE;
}

/** The user's choice when made; otherwise on exactly for a PC known to have no battery. */
export function wakeEnabled(choice: boolean | null, hasBattery: boolean | null): boolean {
  if (choice !== null) return choice;
  return hasBattery === false;
}

export class WakeTimerManager extends ObservableStore {
  readonly settings: AppSettingsManager;
  hasBattery: boolean | null = null;
  checked = false;
  started = false;

  constructor(private readonly m_deps: WakeTimerDeps) {
    super();
    this.settings = m_deps.settings;
    this.settings.subscribe(() => this.apply());
  }

  get enabled(): boolean {
    return wakeEnabled(this.settings.wakePcForReminders, this.hasBattery);
  }

  /** Asks the core about the battery once, then tells it the setting. */
  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    try {
      const status = await this.m_deps.bridge.wakeTimerStatus();
      this.hasBattery = isRecord(status) ? valueOr(status, "hasBattery", BOOLEAN, null) : null;
    } catch {
      this.hasBattery = null;
    }
    this.checked = true;
    this.apply();
  }

  setEnabled(on: boolean): void {
    this.settings.setWakePcForReminders(on);
  }

  apply(): void {
    // A failure is ignored: the next apply sends the value again.
    this.m_deps.bridge.setWakeTimersEnabled(this.enabled).catch(() => undefined);
    this.changed();
  }

  wakeOffText(): string {
    return wakeOffText(this.settings.wakePcForReminders, this.hasBattery, this.checked);
  }
}
