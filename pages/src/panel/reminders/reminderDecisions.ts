// The user's answers to reminders, kept in the page's storage so that a restart during a meeting
// does not bring back a reminder the user already dismissed or snoozed. An answer belongs to one
// event at one start time (a moved meeting reminds again) and lasts for the day it was given.
//
// An answer can arrive before the page knows the event: the overlay names only the event's id, and
// a panel page loaded again while the overlay was open has no events yet. Such an answer is kept
// under the id alone and belongs to the event's start as the page first sees it afterwards.

import { isFiniteNumber, isRecord } from "../../shared/decode";
import type { StorageOps } from "../storeDeps";

export const REMINDER_DECISIONS_KEY = "reminderDecisions";

/**
 * "dismissed" for good, or snoozed until the given epoch milliseconds. `unbound` marks an answer
 * given before the event's start was known; `bind` ties it to the start.
 */
export type ReminderDecision = ({ kind: "dismissed" } | { kind: "snoozed"; until: number }) & { unbound?: true };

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

function decisionKey(eventId: string, start: Date | null): string {
  // A start is digits, so "?" never ends the key of a known start.
  return `${eventId}@${start === null ? "?" : start.getTime()}`;
}

function toDecision(stored: StoredDecision): ReminderDecision {
  return stored.until === undefined ? { kind: "dismissed" } : { kind: "snoozed", until: stored.until };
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

  /** A dismissal of the event at `start`; null when the start is not known yet. */
  dismissed(eventId: string, start: Date | null): void {
    this.write(eventId, start, {});
  }

  /** A snooze of the event at `start` until `until`; null when the start is not known yet. */
  snoozed(eventId: string, start: Date | null, until: number): void {
    this.write(eventId, start, { until });
  }

  /**
   * Today's answers as they are now: one storage read however many events are looked up. An
   * answer for the start given comes first, else one given before the start was known.
   */
  today(): (eventId: string, start: Date) => ReminderDecision | null {
    const entries = this.read();
    return (eventId, start) => {
      const stored = entries[decisionKey(eventId, start)];
      if (stored) return toDecision(stored);
      const unbound = entries[decisionKey(eventId, null)];
      return unbound ? { ...toDecision(unbound), unbound: true } : null;
    };
  }

  /** Ties an answer given before the event's start was known to `start`, keeping the day it was given. */
  bind(eventId: string, start: Date): void {
    const entries = this.read();
    const unbound = entries[decisionKey(eventId, null)];
    if (!unbound) return;
    delete entries[decisionKey(eventId, null)];
    entries[decisionKey(eventId, start)] = unbound;
    this.storage.saveJSON(REMINDER_DECISIONS_KEY, entries);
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

  private write(eventId: string, start: Date | null, fields: { until?: number }): void {
    const entries = this.read();
    // The latest answer is the one that holds.
    delete entries[decisionKey(eventId, null)];
    entries[decisionKey(eventId, start)] = { day: localDay(this.now()), ...fields };
    this.storage.saveJSON(REMINDER_DECISIONS_KEY, entries);
  }
}
