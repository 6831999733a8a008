// The user's general preferences, kept in local storage under "appSettings".

import { ObservableStore } from "../../shared/store";
import type { StorageOps } from "../calendar/deps";

export const APP_SETTINGS_KEY = "appSettings";

export interface AppSettings {
  showOverFullScreen: boolean;
  /** Null until the user chooses; the wake default rule decides meanwhile. */
  wakePcForReminders: boolean | null;
}

export function decodeAppSettings(value: unknown): AppSettings {
  const settings: AppSettings = { showOverFullScreen: false, wakePcForReminders: null };
  if (typeof value !== "object" || value === null || Array.isArray(value)) return settings;
  const record = value as Record<string, unknown>;
  if (typeof record.showOverFullScreen === "boolean") settings.showOverFullScreen = record.showOverFullScreen;
  if (typeof record.wakePcForReminders === "boolean") settings.wakePcForReminders = record.wakePcForReminders;
  return settings;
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
