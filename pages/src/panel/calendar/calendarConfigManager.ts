// The calendar settings store: which calendars remind, with which lead times, sound and repetition.

import { ObservableStore } from "../../shared/store";
import { decodeCalendarConfigs, defaultCalendarConfig } from "./calendarConfig";
import type { Logger, StorageOps } from "../storeDeps";
import type { CalendarConfig } from "./types";

export const CALENDAR_CONFIGS_KEY = "calendarConfigs";

export interface CalendarConfigDeps {
  storage: StorageOps;
  log: Logger;
}

export class CalendarConfigManager extends ObservableStore {
  /** In the order the calendars were added. Replaced, never edited in place. */
  configs: readonly CalendarConfig[];
  private m_byId: Map<string, CalendarConfig> | null = null;

  constructor(private readonly m_deps: CalendarConfigDeps) {
    super();
    this.configs = decodeCalendarConfigs(m_deps.storage.loadJSON(CALENDAR_CONFIGS_KEY), (text) => m_deps.log.warn(text));
  }

  configFor(calendarId: string): CalendarConfig | undefined {
    // The planner asks once per event; a map keeps that cheap for long lists.
    if (!this.m_byId) {
      this.m_byId = new Map();
      for (const config of this.configs) if (!this.m_byId.has(config.calendarId)) this.m_byId.set(config.calendarId, config);
    }
    return this.m_byId.get(calendarId);
  }

  get activeConfigs(): CalendarConfig[] {
    return this.configs.filter((c) => c.isEnabled);
  }

  get activeCalendarIds(): Set<string> {
    return new Set(this.activeConfigs.map((c) => c.calendarId));
  }

  addCalendar(calendarId: string): void {
    if (this.configFor(calendarId)) return;
    const config = defaultCalendarConfig(calendarId);
    this.setConfigs([...this.configs, config]);
    this.save();
    this.m_deps.log.log(`[CalendarConfigManager] Added calendar: ${calendarId} (enabled: ${config.isEnabled})`);
  }

  toggleEnabled(calendarId: string): void {
    const config = this.configFor(calendarId);
    if (config) this.updateConfig({ ...config, isEnabled: !config.isEnabled });
  }

  updateConfig(config: CalendarConfig): void {
    const index = this.configs.findIndex((c) => c.calendarId === config.calendarId);
    if (index < 0) return;
    const next = [...this.configs];
    next[index] = config;
    this.setConfigs(next);
    this.save();
  }

  /** Saves and notifies even when the calendar had no configuration. */
  removeCalendar(calendarId: string): void {
    this.setConfigs(this.configs.filter((c) => c.calendarId !== calendarId));
    this.save();
  }

  save(): void {
    this.m_deps.storage.saveJSON(CALENDAR_CONFIGS_KEY, this.configs);
    this.changed();
  }

  private setConfigs(next: readonly CalendarConfig[]): void {
    this.configs = next;
    this.m_byId = null;
  }
}
