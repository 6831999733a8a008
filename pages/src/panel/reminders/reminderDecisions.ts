// The user's answers to reminders, kept in the page's storage so that a restart during a meeting
// does not bring back a reminder the user already dismissed or snoozed. An answer belongs to one
// event at one start time (a moved meeting reminds again) and lasts for the day it was given.

import { isFiniteNumber, isRecord } from "../../shared/decode";
import type { StorageOps } from "../calendar/deps";

export const REMINDER_DECISIONS_KEY = "reminderDecisions";

/** "dismissed" for good, or snoozed until the given epoch milliseconds. */
export type ReminderDecision = { kind: "dismissed" } | { kind: "snoozed"; until: number };

interface StoredDecision {
  /** The local day the answer was given, "YYYY-MM-DD". */
  day: string;
  /** Epoch milliseconds the snooze ends; absent for a dismissal. */
  until?: number;
}

function localDay(ms: number): string {
  const date = new Date(ms);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

function decisionKey(eventId: string, start: Date): string {
  return `${eventId}@${start.getTime()}`;
}

function decodeStored(value: unknown): StoredDecision | null {
  if (!isRecord(value) || typeof value.day !== "string") return null;
  if (value.until === undefined) return { day: value.day };
  return isFiniteNumber(value.until) ? { day: value.day, until: value.until } : null;
}

export class ReminderDecisions {
  constructor(
    private readonly storage: Pick<StorageOps, "loadJSON" | "saveJSON">,
    private readonly now: () => number,
  ) {}

  dismissed(eventId: string, start: Date): void {
    this.write(decisionKey(eventId, start), {});
  }

  snoozed(eventId: string, start: Date, until: number): void {
    this.write(decisionKey(eventId, start), { until });
  }

  /** Today's answers as they are now: one storage read however many events are looked up. */
  today(): (eventId: string, start: Date) => ReminderDecision | null {
    const entries = this.read();
    return (eventId, start) => {
      const stored = entries[decisionKey(eventId, start)];
      if (!stored) return null;
      return stored.until === undefined ? { kind: "dismissed" } : { kind: "snoozed", until: stored.until };
    };
  }

  /** Today's answers only: entries of earlier days, and anything unreadable, are left out. */
  private read(): Record<string, StoredDecision> {
    const raw = this.storage.loadJSON(REMINDER_DECISIONS_KEY);
    const today = localDay(this.now());
    const kept: Record<string, StoredDecision> = {};
    if (!isRecord(raw)) return kept;
    for (const [key, value] of Object.entries(raw)) {
      const stored = decodeStored(value);
      if (stored !== null && stored.day === today) kept[key] = stored;
    }
    return kept;
  }

  private write(key: string, fields: { until?: number }): void {
    const entries = this.read();
    entries[key] = { day: localDay(this.now()), ...fields };
    this.storage.saveJSON(REMINDER_DECISIONS_KEY, entries);
  }
}
