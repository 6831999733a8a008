// The user's answers to reminders, kept in the page's storage so that a restart during a meeting
// does not bring back a reminder the user already dismissed or snoozed. An answer belongs to one
// event at one start time (a moved meeting reminds again) and lasts until the event has ended, so a
// meeting that runs past midnight stays answered on the new day.
//
// Each entry also names the local day it was given: earlier versions kept only that and dropped an
// entry on the next day. Such an entry, or one whose event's end is not known yet, lasts through the
// day after the one it was given, which covers every event the page plans (today's and tomorrow's).
//
// An answer can arrive before the page knows the event: the overlay names only the event's id, and
// a panel page loaded again while the overlay was open has no events yet. Such an answer is kept
// under the id alone and belongs to the event's start as the page first sees it afterwards.

import { isFiniteNumber, isRecord } from "../../shared/decode";
import type { StorageOps } from "../storeDeps";

export const REMINDER_DECISIONS_KEY = "reminderDecisions";

/**
 * "dismissed" for good, or snoozed until the given epoch milliseconds. `unbound` marks an answer
 * given before the event's start was known; `end` is the end of the event as it was kept, if known.
 * `bind` ties an answer to the event's start and end.
 */
export type ReminderDecision = ({ kind: "dismissed" } | { kind: "snoozed"; until: number }) & { unbound?: true; end?: number };

/** What an answer needs to know of its event; null when the page does not know the event yet. */
export interface AnsweredEvent {
  startDate: Date;
  endDate: Date;
}

interface StoredDecision {
  /** The local day the answer was given, "YYYY-MM-DD". */
  day: string;
  /** Epoch milliseconds the snooze ends; absent for a dismissal. */
  until?: number;
  /** Epoch milliseconds the event ends; absent in entries of earlier versions and before the event is known. */
  end?: number;
}

function localDay(ms: number): string {
  return dayText(new Date(ms));
}

/** The local day before the one of `ms`. */
function dayBefore(ms: number): string {
  const date = new Date(ms);
  date.setDate(date.getDate() - 1);
  return dayText(date);
}

function dayText(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

function decisionKey(eventId: string, start: Date | null): string {
  // A start is digits, so "?" never ends the key of a known start.
  return `${eventId}@${start === null ? "?" : start.getTime()}`;
}

function toDecision(stored: StoredDecision): ReminderDecision {
  const decision: ReminderDecision = stored.until === undefined ? { kind: "dismissed" } : { kind: "snoozed", until: stored.until };
  if (stored.end !== undefined) decision.end = stored.end;
  return decision;
}

function decodeStored(value: unknown): StoredDecision | null {
  if (!isRecord(value) || typeof value.day !== "string") return null;
  const stored: StoredDecision = { day: value.day };
  if (value.until !== undefined) {
    if (!isFiniteNumber(value.until)) return null;
    stored.until = value.until;
  }
  // An unreadable end counts as unknown: the entry then lasts as an old one does.
  if (isFiniteNumber(value.end)) stored.end = value.end;
  return stored;
}

export class ReminderDecisions {
  constructor(
    private readonly storage: Pick<StorageOps, "loadJSON" | "saveJSON">,
    private readonly now: () => number,
  ) {}

  /** A dismissal of `event`; null when the page does not know the event yet. */
  dismissed(eventId: string, event: AnsweredEvent | null): void {
    this.write(eventId, event, {});
  }

  /** A snooze of `event` until `until`; null when the page does not know the event yet. */
  snoozed(eventId: string, event: AnsweredEvent | null, until: number): void {
    this.write(eventId, event, { until });
  }

  /**
   * The answers that still hold, as they are now: one storage read however many events are looked
   * up. An answer for the start given comes first, else one given before the start was known.
   */
  current(): (eventId: string, start: Date) => ReminderDecision | null {
    const entries = this.read();
    return (eventId, start) => {
      const stored = entries[decisionKey(eventId, start)];
      if (stored) return toDecision(stored);
      const unbound = entries[decisionKey(eventId, null)];
      return unbound ? { ...toDecision(unbound), unbound: true } : null;
    };
  }

  /**
   * Ties an answer to the event as the page now lists it: one given before the event's start was
   * known moves to that start, and the end it lasts until becomes the event's current end (an entry
   * of an earlier version learns it here, a meeting that was extended keeps its answer longer).
   * The day it was given stays.
   */
  bind(eventId: string, event: AnsweredEvent): void {
    const entries = this.read();
    const boundKey = decisionKey(eventId, event.startDate);
    const stored = entries[boundKey] ?? entries[decisionKey(eventId, null)];
    if (!stored) return;
    delete entries[decisionKey(eventId, null)];
    entries[boundKey] = { ...stored, end: event.endDate.getTime() };
    this.storage.saveJSON(REMINDER_DECISIONS_KEY, entries);
  }

  /**
   * The answers that still hold: those whose event has not ended, and those without a known end
   * given today or yesterday. Anything unreadable is left out.
   */
  private read(): Record<string, StoredDecision> {
    const raw = this.storage.loadJSON(REMINDER_DECISIONS_KEY);
    const now = this.now();
    const recentDays = new Set([localDay(now), dayBefore(now)]);
    const kept: Record<string, StoredDecision> = {};
    if (!isRecord(raw)) return kept;
    for (const [key, value] of Object.entries(raw)) {
      const stored = decodeStored(value);
      if (stored === null) continue;
      if (stored.end !== undefined ? stored.end > now : recentDays.has(stored.day)) kept[key] = stored;
    }
    return kept;
  }

  private write(eventId: string, event: AnsweredEvent | null, fields: { until?: number }): void {
    const entries = this.read();
    // The latest answer is the one that holds.
    delete entries[decisionKey(eventId, null)];
    const stored: StoredDecision = { day: localDay(this.now()), ...fields };
    if (event) stored.end = event.endDate.getTime();
    entries[decisionKey(eventId, event?.startDate ?? null)] = stored;
    this.storage.saveJSON(REMINDER_DECISIONS_KEY, entries);
  }
}
