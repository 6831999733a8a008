// The settings view's dependencies in the panel page: the page's single store instances and its bridge.

import { NativeBridge, type WakeTimerStatus } from "../../../shared/bridge";
import { feedbackEmail, websiteUrl } from "../../../shared/config";
import { ObservableStore } from "../../../shared/store";
import type { ConnectError } from "../../accounts/oauth";
import { appSettingsManager, calendarConfigManager, eventManager, reminderManager, wakeTimerManager } from "../../stores";
import { autostartManager } from "../../stores/autostartManager";
import type { GoogleAccountsStore, MicrosoftAccountsStore, SettingsDeps } from "./deps";

/**
 * Stands in for an account store the page has not created: no accounts and sign-in not configured,
 * which is what the events store reads from the page's account sources meanwhile.
 */
class NoAccountStore extends ObservableStore {
  readonly accounts = [] as const;
  isAuthorizing = false;
  connectError: ConnectError | null = null;
  isConfigured(): boolean {
    return false;
  }
  connectAccount(): Promise<boolean> {
    return Promise.resolve(false);
  }
  cancelConnect(): Promise<void> {
    return Promise.resolve();
  }
  removeAccount(): Promise<void> {
    return Promise.resolve();
  }
}

let deps: SettingsDeps | null = null;

export function panelSettingsDeps(): SettingsDeps {
  deps ??= {
    events: eventManager,
    configs: calendarConfigManager,
    google: new NoAccountStore() as GoogleAccountsStore,
    microsoft: new NoAccountStore() as MicrosoftAccountsStore,
    autostart: autostartManager,
    appSettings: appSettingsManager,
    wake: wakeTimerManager,
    showTestReminder: (calendar) => reminderManager.showTestReminder(calendar),
    bridge: {
      playSound: (name) => NativeBridge.playSound(name),
      openPowerSettings: () => NativeBridge.openPowerSettings(),
      onPanelShown: (handler) => NativeBridge.onPanelShown(handler),
      openExternal: (url) => NativeBridge.openExternal(url),
      wakeTimerStatus: () => NativeBridge.wakeTimerStatus() as Promise<WakeTimerStatus | undefined>,
    },
    feedbackEmail,
    websiteUrl,
    userAgent: navigator as unknown as SettingsDeps["userAgent"],
  };
  return deps;
}
