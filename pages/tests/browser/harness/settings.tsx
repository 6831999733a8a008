// The settings view over the panel's real stores, with in-memory storage, account stores that hold
// what the scenario in the address asks for, and a bridge that records every call in
// `window.__settings.calls`. The tests drive the page and read the records back. The scenario
// "build-settings" has the real account stores instead, configured from the client settings in the
// address (`googleId`, `googleSecret`, `microsoftId`) as a build reads its own.
import { render } from "preact";
import { NativeBridge } from "../../../src/shared/bridge";
import { readBuildSettings } from "../../../src/shared/config";
import { createAccountStores } from "../../../src/panel/accounts/wiring";
import { useState } from "preact/hooks";
import type { AutostartState, WakeTimerStatus } from "../../../src/shared/bridge";
import { ObservableStore } from "../../../src/shared/store";
import type { ConnectError } from "../../../src/panel/accounts/oauth";
import { CalendarConfigManager } from "../../../src/panel/calendar/calendarConfigManager";
import { EventManager } from "../../../src/panel/calendar/eventManager";
import type { CalendarInfo, GoogleCalendarEntry, GraphCalendar, ProviderEvent } from "../../../src/panel/calendar/types";
import { AppSettingsManager } from "../../../src/panel/settings/appSettingsManager";
import { SystemStore, type SystemBridge } from "../../../src/panel/settings/systemStore";
import { WakeTimerManager } from "../../../src/panel/settings/wakeTimerManager";
import { AutostartManager } from "../../../src/panel/settings/autostartManager";
import { FakeStorage } from "../../../src/panel/testing/fakes";
import { SettingsView } from "../../../src/panel/views/settingsTab/SettingsView";
import { SettingsDepsContext, type SettingsDeps } from "../../../src/panel/views/settingsTab/deps";
import "../../../src/panel/panel.css";
import "./harness.css";

interface Call {
  cmd: string;
  args: unknown;
}

const calls: Call[] = [];
const record = (cmd: string, args: unknown = null) => calls.push({ cmd, args });

class FakeAccountStore<Account, Entry> extends ObservableStore {
  accounts: Account[] = [];
  calendarsByAccount = new Map<string, Entry[]>();
  eventsByCalendar = new Map<string, ProviderEvent[]>();
  isAuthorizing = false;
  connectError: ConnectError | null = null;
  removeErrors = new Map<string, string>();
  /** While set, removals fail with this reason, as a locked keyring makes them. */
  removalFailure: string | null = null;

  constructor(
    private readonly m_name: string,
    private readonly m_key: (account: Account) => string,
  ) {
    super();
  }

  isConfigured(): boolean {
    return true;
  }
  refreshIfNeeded(): void {}
  connectAccount(): Promise<boolean> {
    record(`${this.m_name}.connectAccount`);
    return Promise.resolve(true);
  }
  cancelConnect(): Promise<void> {
    record(`${this.m_name}.cancelConnect`);
    return Promise.resolve();
  }
  removeAccount(key: string): Promise<void> {
    record(`${this.m_name}.removeAccount`, key);
    if (this.removalFailure !== null) {
      this.removeErrors.set(key, `Couldn't remove this account: ${this.removalFailure}`);
      this.changed();
      return Promise.resolve();
    }
    this.forget(key);
    return Promise.resolve();
  }
  forgetAccountAnyway(key: string): void {
    record(`${this.m_name}.forgetAccountAnyway`, key);
    if (this.removeErrors.has(key)) this.forget(key);
  }
  private forget(key: string): void {
    this.removeErrors.delete(key);
    this.accounts = this.accounts.filter((account) => this.m_key(account) !== key);
    this.calendarsByAccount.delete(key);
    this.changed();
  }
}

type GoogleAccount = { email: string; needsReauth: boolean };
type MicrosoftAccount = { id: string; label: string; needsReauth: boolean };

const google = new FakeAccountStore<GoogleAccount, GoogleCalendarEntry>("google", (a) => a.email);
const microsoft = Object.assign(new FakeAccountStore<MicrosoftAccount, GraphCalendar>("microsoft", (a) => a.id), {
  accountLabel(id: string): string | undefined {
    return microsoft.accounts.find((a) => a.id === id)?.label;
  },
});

const params = new URLSearchParams(location.search);
const scenario = params.get("scenario") ?? "empty";
const storage = new FakeStorage();
const log = { log() {}, warn() {}, error() {}, debug() {} };

const WAKE_STATUSES: Record<string, WakeTimerStatus | undefined> = {
  empty: undefined,
  sample: { supported: true, ac: "enabled", dc: null, hasBattery: false, modernStandby: true },
  accounts: { supported: true, ac: "importantOnly", dc: "enabled", hasBattery: true, modernStandby: false },
};
let wakeStatus: WakeTimerStatus | undefined = WAKE_STATUSES[scenario];

if (scenario === "accounts") {
  google.accounts = [{ email: "jane.doe@example.com", needsReauth: false }];
  google.calendarsByAccount.set("jane.doe@example.com", [
    { id: "jane.doe@example.com", summary: "Jane Doe", summaryOverride: null, backgroundColor: "#0a84ff", primary: true },
    { id: "team@group.example", summary: "Team", summaryOverride: null, backgroundColor: "#30d158", primary: false },
  ]);
  microsoft.accounts = [{ id: "u-1234", label: "Contoso (sam@contoso.example)", needsReauth: true }];
  microsoft.calendarsByAccount.set("u-1234", [
    { id: "AAMk1", name: "Calendar", hexColor: "#ff9f0a", color: null, isDefaultCalendar: true },
  ]);
  storage.saveJSON("calendarConfigs", [
    {
      calendarId: "google:jane.doe@example.com:jane.doe@example.com",
      reminderTimes: [0, 5],
      soundName: "Glass",
      repeatSound: true,
      repeatDuration: 300,
      isEnabled: true,
    },
    {
      calendarId: "microsoft:u-1234:AAMk1",
      reminderTimes: [10],
      soundName: null,
      repeatSound: false,
      repeatDuration: null,
      isEnabled: false,
    },
    {
      calendarId: "google:gone@example.com:gone",
      reminderTimes: [0],
      soundName: "Funk",
      repeatSound: false,
      repeatDuration: null,
      isEnabled: true,
    },
  ]);
  // The one-time switch-off of sample events for a real account has happened long ago.
  storage.saveJSON("sampleEventsAutoOffAt", "2026-01-01T00:00:00.000Z");
}

const configs = new CalendarConfigManager({ storage, log });

function accountStoresFromBuildSettings() {
  const built = readBuildSettings({
    CHIMEWELL_GOOGLE_CLIENT_ID: params.get("googleId") ?? undefined,
    CHIMEWELL_GOOGLE_CLIENT_SECRET: params.get("googleSecret") ?? undefined,
    CHIMEWELL_MICROSOFT_CLIENT_ID: params.get("microsoftId") ?? undefined,
  });
  const stores = createAccountStores({
    bridge: NativeBridge,
    google: built.google,
    microsoft: built.microsoft,
    endpoints: built.endpoints,
    storage,
    log,
    calendarSettings: configs,
    analytics: { googleAccountConnected() {}, microsoftAccountConnected() {} },
  });
  return { google: stores.googleAccountManager, microsoft: stores.microsoftAccountManager };
}

const accounts = scenario === "build-settings" ? accountStoresFromBuildSettings() : { google, microsoft };
const events = new EventManager({
  configs,
  google: accounts.google,
  microsoft: accounts.microsoft,
  storage,
  clock: { now: () => Date.now() },
  timers: { setInterval: () => 0, setTimeout: () => 0 },
  log,
});
if (scenario === "sample") events.setUseMockEvents(true);

let autostartState: AutostartState = "enabled";
const autostart = new AutostartManager({
  channel: "direct",
  getState: async () => {
    record("autostart_state");
    return autostartState;
  },
  setEnabled: async (enabled) => {
    record("autostart_set", { enabled });
    autostartState = enabled ? "enabled" : "disabled";
    return autostartState;
  },
  initialized: () => true,
  markInitialized: () => undefined,
});
void autostart.start();

const appSettings = new AppSettingsManager({ storage });
const panelShown = new Set<(payload: unknown) => void>();

const bridge: SystemBridge = {
  playSound: async (name) => {
    record("play_sound", { name });
    return true;
  },
  openPowerSettings: async () => {
    record("open_power_settings");
    return null;
  },
  openExternal: async (url) => {
    record("openExternal", { url });
  },
  wakeTimerStatus: async () => {
    record("wake_timer_status");
    return wakeStatus;
  },
  onPanelShown: async (handler) => {
    panelShown.add(handler);
    return () => panelShown.delete(handler);
  },
};

const wake = new WakeTimerManager({
  settings: appSettings,
  bridge: {
    wakeTimerStatus: bridge.wakeTimerStatus,
    setWakeTimersEnabled: async (enabled) => {
      record("set_wake_timers_enabled", { enabled });
      return null;
    },
  },
});
// The wake row is on in every scenario, so its power-plan reading shows.
appSettings.setWakePcForReminders(true);

const deps: SettingsDeps = {
  events,
  configs,
  google: accounts.google,
  microsoft: accounts.microsoft,
  autostart,
  appSettings,
  wake,
  showTestReminder: async (calendar?: Pick<CalendarInfo, "id" | "title" | "color">) => {
    record("showTestReminder", calendar ?? null);
  },
  system: new SystemStore({
    bridge,
    feedbackEmail: "feedback@chimewell.example",
    websiteUrl: "https://chimewell.example",
    userAgent: { userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64)" },
  }),
};

declare global {
  interface Window {
    __settings: {
      calls: Call[];
      stored(key: string): unknown;
      setWakeStatus(status: WakeTimerStatus | undefined): void;
      emitPanelShown(): void;
      panelShownListeners(): number;
      setShown(shown: boolean): void;
      failGoogleRemoval(reason: string | null): void;
      failMicrosoftRemoval(reason: string | null): void;
    };
  }
}

let setShown: (shown: boolean) => void = () => undefined;

function Harness() {
  const [shown, setShownState] = useState(true);
  setShown = setShownState;
  return (
    <div class="harness">
      <main class="panel" data-testid="panel">
        <div class="panel-content">
          {scenario === "panel" ? (
            // The panel page's own stores and bridge, as the Settings tab gets them without a provider.
            shown && <SettingsView />
          ) : (
            <SettingsDepsContext.Provider value={deps}>{shown && <SettingsView />}</SettingsDepsContext.Provider>
          )}
        </div>
      </main>
    </div>
  );
}

window.__settings = {
  calls,
  failGoogleRemoval: (reason) => {
    google.removalFailure = reason;
  },
  failMicrosoftRemoval: (reason) => {
    microsoft.removalFailure = reason;
  },
  stored: (key) => storage.loadJSON(key),
  setWakeStatus: (status) => {
    wakeStatus = status;
  },
  emitPanelShown: () => {
    for (const handler of [...panelShown]) handler(null);
  },
  panelShownListeners: () => panelShown.size,
  setShown: (shown) => setShown(shown),
};

render(<Harness />, document.getElementById("root")!);
