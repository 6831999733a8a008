// Per-calendar reminder settings: defaults and the decoder for the stored list.

import { keptEntries } from "../../shared/decode";
import type { CalendarConfig } from "./types";

export const calendarDefaults = Object.freeze({
  reminderTimes: Object.freeze<number[]>([0]),
  soundName: "Funk",
  availableSounds: Object.freeze<string[]>(["Funk", "Glass", "Ping", "Pop", "Purr", "Submarine", "Tink", "Hero"]),
  repeatDurationOptions: Object.freeze<number[]>([60, 300, 900, 3600]),
});

/** The lead times the settings offer, in minutes before the start. */
export const LEAD_TIME_CHOICES: readonly number[] = Object.freeze([0, 5, 10, 15]);

/**
 * The lead times a stored setting may hold: from the smallest to the largest the settings offer.
 * Anything else did not come from the settings and would put a reminder at an absurd time, or at
 * no valid time at all.
 */
export const LEAD_TIME_RANGE = Object.freeze({ min: Math.min(...LEAD_TIME_CHOICES), max: Math.max(...LEAD_TIME_CHOICES) });

export function isSaneLeadTime(minutes: unknown): minutes is number {
  return typeof minutes === "number" && minutes >= LEAD_TIME_RANGE.min && minutes <= LEAD_TIME_RANGE.max;
}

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
 * dropped, a field of the wrong type takes its default, and a lead time that is not a number in
 * `LEAD_TIME_RANGE` is left out (`warn` is told). A list that loses every lead time that way
 * reminds at the start, as a new calendar does, rather than never; a list stored empty stays empty.
 */
export function decodeCalendarConfigs(value: unknown, warn: (text: string) => void = () => undefined): CalendarConfig[] {
  return keptEntries(value, (item): CalendarConfig | null => {
    if (typeof item.calendarId !== "string") return null;
    const base = defaultCalendarConfig(item.calendarId);
    return {
      calendarId: item.calendarId,
      reminderTimes: Array.isArray(item.reminderTimes) ? saneLeadTimes(item.calendarId, item.reminderTimes, warn) : base.reminderTimes,
      soundName: item.soundName === null || typeof item.soundName === "string" ? item.soundName : base.soundName,
      repeatSound: typeof item.repeatSound === "boolean" ? item.repeatSound : base.repeatSound,
      repeatDuration: typeof item.repeatDuration === "number" && Number.isFinite(item.repeatDuration) ? item.repeatDuration : null,
      isEnabled: typeof item.isEnabled === "boolean" ? item.isEnabled : base.isEnabled,
    };
  });
}

function saneLeadTimes(calendarId: string, stored: unknown[], warn: (text: string) => void): number[] {
  const kept = stored.filter(isSaneLeadTime);
  if (kept.length === stored.length) return kept;
  const dropped = stored.filter((t) => !isSaneLeadTime(t)).map((t) => JSON.stringify(t) ?? String(t));
  const range = `${LEAD_TIME_RANGE.min}-${LEAD_TIME_RANGE.max} min`;
  if (kept.length > 0) {
    warn(`[CalendarConfigManager] Ignored lead times outside ${range} for ${calendarId}: ${dropped.join(", ")}`);
    return kept;
  }
  warn(`[CalendarConfigManager] No lead time within ${range} for ${calendarId} (${dropped.join(", ")}), reminding at the start`);
  return [...calendarDefaults.reminderTimes];
}
