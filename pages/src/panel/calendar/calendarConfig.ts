// Per-calendar reminder settings: defaults and the decoder for the stored list.

import { isRecord } from "../../shared/decode";
import type { CalendarConfig } from "./types";

export const calendarDefaults = Object.freeze({
  reminderTimes: Object.freeze<number[]>([0]),
  soundName: "Funk",
  availableSounds: Object.freeze<string[]>(["Funk", "Glass", "Ping", "Pop", "Purr", "Submarine", "Tink", "Hero"]),
  repeatDurationOptions: Object.freeze<number[]>([60, 300, 900, 3600]),
});

export function defaultCalendarConfig(calendarId: string): CalendarConfig {
  return {
    calendarId,
    reminderTimes: [...calendarDefaults.reminderTimes],
    soundName: calendarDefaults.soundName,
    repeatSound: true,
    repeatDuration: null,
    isEnabled: true,
  };
}

/**
 * Reads the stored `calendarConfigs` value. Anything but a list is the empty list. The list is
 * our own writing, so records are taken as they are; only what would break the planner or the
 * views is repaired: a record without a text `calendarId` can never match a calendar and is
 * dropped, and a field of the wrong type takes its default.
 */
export function decodeCalendarConfigs(value: unknown): CalendarConfig[] {
  if (!Array.isArray(value)) return [];
  const configs: CalendarConfig[] = [];
  for (const item of value) {
    if (!isRecord(item) || typeof item.calendarId !== "string") continue;
    const base = defaultCalendarConfig(item.calendarId);
    const times = item.reminderTimes;
    configs.push({
      calendarId: item.calendarId,
      reminderTimes: Array.isArray(times)
        ? times.filter((t): t is number => typeof t === "number" && Number.isFinite(t))
        : base.reminderTimes,
      soundName: item.soundName === null || typeof item.soundName === "string" ? item.soundName : base.soundName,
      repeatSound: typeof item.repeatSound === "boolean" ? item.repeatSound : base.repeatSound,
      repeatDuration:
        typeof item.repeatDuration === "number" && Number.isFinite(item.repeatDuration) ? item.repeatDuration : null,
      isEnabled: typeof item.isEnabled === "boolean" ? item.isEnabled : base.isEnabled,
    });
  }
  return configs;
}
