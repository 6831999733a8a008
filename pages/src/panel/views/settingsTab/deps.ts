// What the settings view reads and calls: the panel's stores. The view takes them from a context, so
// the browser tests can render it over stores of their own.

import { createContext } from "preact";
import type { ObservableStore } from "../../../shared/store";
import type { ConnectError } from "../../accounts/oauth";
import type { CalendarConfigManager } from "../../calendar/calendarConfigManager";
import type { EventManager } from "../../calendar/eventManager";
import type { CalendarInfo } from "../../calendar/types";
import type { AppSettingsManager } from "../../settings/appSettingsManager";
import type { SystemStore } from "../../settings/systemStore";
import type { WakeTimerManager } from "../../settings/wakeTimerManager";
import type { AutostartManager } from "../../settings/autostartManager";

/** What a connect button needs of an account store. */
export interface ConnectStore extends ObservableStore {
  isAuthorizing: boolean;
  connectError: ConnectError | null;
  isConfigured(): boolean;
  connectAccount(): Promise<unknown>;
  cancelConnect(): Promise<unknown>;
}

export interface GoogleAccountsStore extends ConnectStore {
  readonly accounts: readonly { email: string; needsReauth: boolean }[];
  /** Why the last removal of an account failed, by e-mail address. */
  readonly removeErrors: ReadonlyMap<string, string>;
  removeAccount(email: string): Promise<unknown>;
  /** Forgets an account whose removal failed; its token stays in the secret store. */
  forgetAccountAnyway(email: string): void;
}

export interface MicrosoftAccountsStore extends ConnectStore {
  readonly accounts: readonly { id: string; label: string; needsReauth: boolean }[];
  /** Why the last removal of an account failed, by account id. */
  readonly removeErrors: ReadonlyMap<string, string>;
  removeAccount(id: string): Promise<unknown>;
  /** Forgets an account whose removal failed; its token stays in the secret store. */
  forgetAccountAnyway(id: string): void;
}

export interface SettingsDeps {
  events: EventManager;
  configs: CalendarConfigManager;
  google: GoogleAccountsStore;
  microsoft: MicrosoftAccountsStore;
  autostart: AutostartManager;
  appSettings: AppSettingsManager;
  wake: WakeTimerManager;
  showTestReminder(calendar?: Pick<CalendarInfo, "id" | "title" | "color">): Promise<unknown>;
  system: SystemStore;
}

/** Null means the panel's own stores, loaded by the view on first use. */
export const SettingsDepsContext = createContext<SettingsDeps | null>(null);
