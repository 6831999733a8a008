// The user's general preferences, kept in local storage under "appSettings".

import { BOOLEAN, isRecord, valueOr } from "../../shared/decode";
import { ObservableStore } from "../../shared/store";
import type { StorageOps } from "../storeDeps";

export const APP_SETTINGS_KEY = "appSettings";

export interface AppSettings {
  showOverFullScreen: boolean;
  /** Null until the user chooses; the wake default rule decides meanwhile. */
  wakePcForReminders: boolean | null;
}

export function decodeAppSettings(value: unknown): AppSettings {
  const settings: AppSettings = { showOverFullScreen: false, wakePcForReminders: null };
  if (!isRecord(value)) return settings;
  return {
    showOverFullScreen: valueOr(value, "showOverFullScreen", BOOLEAN, settings.showOverFullScreen),
    wakePcForReminders: valueOr(value, "wakePcForReminders", BOOLEAN, settings.wakePcForReminders),
  };
}

export class AppSettingsManager extends ObservableStore {
  showOverFullScreen: boolean;
  wakePcForReminders: boolean | null;

  constructor(private readonly m_deps: { storage: StorageOps }) {
    super();
    const stored = decodeAppSettings(m_deps.storage.loadJSON(APP_SETTINGS_KEY));
    this.showOverFullScreen = stored.showOverFullScreen;
    this.wakePcForReminders = stored.wakePcForReminders;
  }

  setShowOverFullScreen(on: boolean): void {
    this.showOverFullScreen = on;
    this.save();
  }

  setWakePcForReminders(on: boolean): void {
    this.wakePcForReminders = on;
    this.save();
  }

  private save(): void {
    const record: AppSettings = { showOverFullScreen: this.showOverFullScreen, wakePcForReminders: this.wakePcForReminders };
    this.m_deps.storage.saveJSON(APP_SETTINGS_KEY, record);
    this.changed();
  }
}
