// The settings view's dependencies in the panel page: the page's single store instances.

import { useContext } from "preact/hooks";
import { NativeBridge } from "../../../shared/bridge";
import { feedbackEmail, websiteUrl } from "../../../shared/config";
import { SystemStore } from "../../settings/systemStore";
import {
  appSettingsManager,
  calendarConfigManager,
  eventManager,
  googleAccountManager,
  microsoftAccountManager,
  reminderManager,
  wakeTimerManager,
} from "../../stores";
import { autostartManager } from "../../settings/autostartManager";
import { SettingsDepsContext, type SettingsDeps } from "./deps";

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
    system: new SystemStore({
      bridge: {
        playSound: (name) => NativeBridge.playSound(name),
        openPowerSettings: () => NativeBridge.openPowerSettings(),
        onPanelShown: (handler) => NativeBridge.onPanelShown(handler),
        openExternal: (url) => NativeBridge.openExternal(url),
        wakeTimerStatus: () => NativeBridge.wakeTimerStatus(),
        systemInfo: () => NativeBridge.systemInfo(),
      },
      feedbackEmail,
      websiteUrl,
      userAgent: navigator,
    }),
  };
  return deps;
}

/** The stores of the context, or the panel's own. */
export function useSettingsDeps(): SettingsDeps {
  return useContext(SettingsDepsContext) ?? panelSettingsDeps();
}
