// The panel page's store instances, created once when the page loads. The views import them from
// here; the page's start-up calls `start` and `startMonitoring` in its own order.

import { NativeBridge } from "../shared/bridge";
import { endpoints, googleConfig, microsoftConfig } from "../shared/config";
import { loadJSON, removeStored, saveJSON } from "../shared/storage";
import { Analytics, Telemetry } from "../shared/telemetry";
import { CalendarConfigManager } from "./calendar/calendarConfigManager";
import { consoleLogger, pageTimers, type StorageOps, systemClock } from "./calendar/deps";
import { EventManager } from "./calendar/eventManager";
import type { GoogleAccountSource, MicrosoftAccountSource } from "./calendar/types";
import { ReminderDecisions } from "./reminders/reminderDecisions";
import { ReminderManager } from "./reminders/reminderManager";
import { AppSettingsManager } from "./settings/appSettingsManager";
import { createAccountStores } from "./accounts/wiring";
import { WakeTimerManager } from "./settings/wakeTimerManager";
import { PanelFrame } from "./panelFrame";
import { tabManager } from "./tabManager";

const pageStorage: StorageOps = { loadJSON, saveJSON, removeStored };

export const calendarConfigManager = new CalendarConfigManager({ storage: pageStorage, log: consoleLogger });
export const appSettingsManager = new AppSettingsManager({ storage: pageStorage });
export const wakeTimerManager = new WakeTimerManager({ settings: appSettingsManager, bridge: NativeBridge });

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

export const panelFrame = new PanelFrame({
  bridge: NativeBridge,
  tabs: tabManager,
  events: eventManager,
  analytics: Analytics,
  now: () => new Date(),
  log: console,
});
