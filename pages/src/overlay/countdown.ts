// The overlay's countdown and the line under it, and the repetition of its sound.
import { formatDuration } from "../shared/format";

export const CLOCK_MS = 1000;
export const HAPPENING_WINDOW_MS = 300_000;
export const SOUND_REPEAT_MS = 2000;

/** "Now" once the start is reached; "1 hr, 5 min" an hour or more before; else "4:00". */
export function countdownText(start: Date, now: Date): string {
  const d = start.getTime() - now.getTime();
  if (d <= 0) return "Now";
  const s = Math.ceil(d / 1000);
  if (s >= 3600) return formatDuration(start, now);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function countdownCaption(start: Date, now: Date): string {
  const d = start.getTime() - now.getTime();
  if (d > 0) return "until it starts";
  if (d > -HAPPENING_WINDOW_MS) return "happening";
  return `started ${formatDuration(now, start)} ago`;
}

export interface SoundDeps {
  play(name: string): void;
  /** Wall-clock milliseconds. */
  now(): number;
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface SoundSettings {
  soundName: string | null;
  repeatSound: boolean;
  /** Seconds during which the sound repeats, or null for as long as the view is shown. */
  repeatDuration: number | null;
}

/**
 * Plays the reminder's sound now and, when it repeats, every two seconds while the repetition window
 * since `shownAt` lasts. Returns the function that stops the repetition.
 */
export function startSound(settings: SoundSettings, shownAt: number, deps: SoundDeps): () => void {
  const { soundName, repeatSound, repeatDuration } = settings;
  if (!soundName) return () => {};
  deps.play(soundName);
  if (!repeatSound) return () => {};
  const handle = deps.setInterval(() => {
    const elapsed = (deps.now() - shownAt) / 1000;
    if (repeatDuration === null || elapsed < repeatDuration) deps.play(soundName);
  }, SOUND_REPEAT_MS);
  return () => deps.clearInterval(handle);
}
