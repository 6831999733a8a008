// The settings view's dependencies in the panel page: the page's single store instances and its bridge.

import { NativeBridge, type WakeTimerStatus } from "../../../shared/bridge";
import { feedbackEmail, websiteUrl } from "../../../shared/config";
import {
  appSettingsManager,
  calendarConfigManager,
  eventManager,
  googleAccountManager,
  microsoftAccountManager,
  reminderManager,
  wakeTimerManager,
} from "../../stores";
import { autostartManager } from "../../stores/autostartManager";
import type { SettingsDeps } from "./deps";

let deps: SettingsDeps | null = null;

export function panelSettingsDeps(): SettingsDeps {
  deps ??= {
    events: eventManager,
    configs: calendarConfigManager,
    google: googleAccountManager,
    microsoft: microsoftAccountManager,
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
      systemInfo: () => NativeBridge.systemInfo(),
    },
    feedbackEmail,
    websiteUrl,
    userAgent: navigator as unknown as SettingsDeps["userAgent"],
  };
  return deps;
}
