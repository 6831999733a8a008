// The panel page's store instances, each created here once when the page loads, with its outside
// operations passed in. The views import them from here (the Settings tab through `panelDeps.ts`);
// the page's start-up calls `start` and `startMonitoring` in its own order.

import { NativeBridge } from "../shared/bridge";
import { buildFeatures, distributionChannel, endpoints, feedbackEmail, googleConfig, microsoftConfig, websiteUrl } from "../shared/config";
import { loadJSON, removeStored, saveJSON } from "../shared/storage";
import { Analytics, Telemetry } from "../shared/telemetry";
import { CalendarConfigManager } from "./calendar/calendarConfigManager";
import { consoleLogger, pageTimers, type StorageOps, systemClock } from "./storeDeps";
import { EventManager } from "./calendar/eventManager";
import type { GoogleAccountSource, MicrosoftAccountSource } from "./calendar/types";
import { ReminderDecisions } from "./reminders/reminderDecisions";
import { ReminderManager } from "./reminders/reminderManager";
import { AppSettingsManager } from "./settings/appSettingsManager";
import { createAccountStores } from "./accounts/wiring";
import { AutostartManager, INITIALIZED_KEY } from "./settings/autostartManager";
import { SystemStore } from "./settings/systemStore";
import { WakeTimerManager } from "./settings/wakeTimerManager";
import { NOTIFIED_VERSION_KEY, UpdateManager } from "./update/updateManager";
import { PanelFrame } from "./panelFrame";
import { TabManager } from "./tabManager";

const pageStorage: StorageOps = { loadJSON, saveJSON, removeStored };

export const calendarConfigManager = new CalendarConfigManager({ storage: pageStorage, log: consoleLogger });
export const appSettingsManager = new AppSettingsManager({ storage: pageStorage });
export const wakeTimerManager = new WakeTimerManager({ settings: appSettingsManager, bridge: NativeBridge });

export const autostartManager = new AutostartManager({
  channel: distributionChannel,
  systemInfo: () => NativeBridge.systemInfo(),
  getState: () => NativeBridge.autostartState(),
  setEnabled: (enabled) => NativeBridge.autostartSet(enabled),
  initialized: () => pageStorage.loadJSON(INITIALIZED_KEY) === true,
  markInitialized: () => pageStorage.saveJSON(INITIALIZED_KEY, true),
});

export const updateManager = new UpdateManager({
  enabled: buildFeatures.selfUpdate,
  check: () => NativeBridge.updateCheck(),
  install: () => NativeBridge.updateInstall(),
  toast: (title, body) => NativeBridge.sendToast(title, body),
  onCheckRequested: (handler) => NativeBridge.onCheckForUpdates(() => handler()),
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  setInterval: (callback, ms) => globalThis.setInterval(callback, ms),
  now: () => Date.now(),
  notifiedVersion: () => pageStorage.loadJSON(NOTIFIED_VERSION_KEY),
  setNotifiedVersion: (version) => pageStorage.saveJSON(NOTIFIED_VERSION_KEY, version),
});

export const systemStore = new SystemStore({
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
  // Read only when feedback is sent. Through `globalThis`, as Node before 21 (where the stores'
  // tests load this module) has no `navigator`; every page has one.
  userAgent: globalThis.navigator,
});

export interface AccountStores {
  google: GoogleAccountSource;
  microsoft: MicrosoftAccountSource;
}

/** The events store and the reminder engine over the given account stores. */
export function createEventStores(accounts: AccountStores) {
  const eventManager = new EventManager({
    configs: calendarConfigManager,
    google: accounts.google,
    microsoft: accounts.microsoft,
    storage: pageStorage,
    clock: systemClock,
    timers: pageTimers,
    log: consoleLogger,
  });
  const reminderManager = new ReminderManager({
    bridge: NativeBridge,
    events: eventManager,
    configs: calendarConfigManager,
    settings: appSettingsManager,
    telemetry: Telemetry,
    analytics: Analytics,
    clock: systemClock,
    timers: pageTimers,
    log: consoleLogger,
    decisions: new ReminderDecisions(pageStorage, () => systemClock.now()),
  });
  return { eventManager, reminderManager };
}

export const { googleAccountManager, microsoftAccountManager } = createAccountStores({
  bridge: NativeBridge,
  google: googleConfig,
  microsoft: microsoftConfig,
  endpoints,
  storage: pageStorage,
  log: consoleLogger,
  calendarSettings: calendarConfigManager,
  analytics: Analytics,
});

export const { eventManager, reminderManager } = createEventStores({
  google: googleAccountManager,
  microsoft: microsoftAccountManager,
});

export const tabManager = new TabManager();

export const panelFrame = new PanelFrame({
  bridge: NativeBridge,
  tabs: tabManager,
  events: eventManager,
  analytics: Analytics,
  now: () => new Date(),
  log: console,
});
