// The numbers behind the next event's card and the later rows, apart from their drawing.
import { formatDuration } from "../../shared/format";
import type { CalendarEvent } from "../calendar/types";

export const PULSE_THRESHOLD_MS = 600_000;
export const PROGRESS_WINDOW_MS = 3_600_000;
export const STARTING_NOW_MS = 60_000;
export const SOON_MS = 2 * 3_600_000;

export interface NextUpState {
  label: string;
  pulsing: boolean;
  /** The bar's fill from 0 to 1, or null for no bar. */
  progress: number | null;
}

export function nextUpState(start: Date, end: Date, now: Date, isTomorrow: boolean): NextUpState {
  const untilStart = start.getTime() - now.getTime();
  const started = untilStart <= 0;
  if (started) {
    const duration = end.getTime() - start.getTime();
    return {
      label: `Now · ends in ${formatDuration(end, now)}`,
      pulsing: true,
      progress: duration > 0 ? Math.min(1, (now.getTime() - start.getTime()) / duration) : null,
    };
  }
  const prefix = isTomorrow ? "Tomorrow" : "Up next";
  return {
    label: untilStart < STARTING_NOW_MS ? `${prefix} · starting now` : `${prefix} · in ${formatDuration(start, now)}`,
    pulsing: untilStart < PULSE_THRESHOLD_MS,
    progress: untilStart < PROGRESS_WINDOW_MS ? 1 - untilStart / PROGRESS_WINDOW_MS : null,
  };
}

/** The orange "· in …" note of a row, for an event that starts within two hours. */
export function soonNote(start: Date, now: Date): string | null {
  const untilStart = start.getTime() - now.getTime();
  return untilStart > 0 && untilStart < SOON_MS ? `· in ${formatDuration(start, now)}` : null;
}

/**
 * Everything the Events tab shows that depends on the time: the card's label, pulse and bar and the
 * rows' notes, for the day list as the view draws it. Two times with the same face draw the same view.
 */
export function clockFace(events: readonly Pick<CalendarEvent, "startDate" | "endDate">[], isTomorrow: boolean, now: Date): string {
  const [first, ...later] = events;
  if (!first) return "";
  const card = nextUpState(first.startDate, first.endDate, now, isTomorrow);
  return JSON.stringify([card.label, card.pulsing, card.progress, later.map((event) => soonNote(event.startDate, now))]);
}
