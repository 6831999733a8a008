// The settings view's dependencies in the panel page: the page's single store instances, made in
// `stores.ts`.

import { useContext } from "preact/hooks";
import {
  appSettingsManager,
  autostartManager,
  calendarConfigManager,
  eventManager,
  googleAccountManager,
  microsoftAccountManager,
  reminderManager,
  systemStore,
  wakeTimerManager,
} from "../../stores";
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
    system: systemStore,
  };
  return deps;
}

/** The stores of the context, or the panel's own. */
export function useSettingsDeps(): SettingsDeps {
  return useContext(SettingsDepsContext) ?? panelSettingsDeps();
}
