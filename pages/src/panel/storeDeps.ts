// The outside operations that the panel's stores take at construction. The page wires the real
// ones (storage, console, page timers, the clock); tests pass fakes and fake time.

export interface StorageOps {
  loadJSON(key: string): unknown;
  saveJSON(key: string, value: unknown): void;
  removeStored(key: string): void;
}

/** Console lines, by kind. */
export interface Logger {
  log(...parts: unknown[]): void;
  warn(...parts: unknown[]): void;
  error(...parts: unknown[]): void;
  debug(...parts: unknown[]): void;
}

export interface Clock {
  /** Milliseconds since the Unix epoch. */
  now(): number;
}

export interface PageTimers {
  setInterval(callback: () => void, ms: number): unknown;
  setTimeout(callback: () => void, ms: number): unknown;
}

export const pageTimers: PageTimers = {
  // Looked up at each call so that fake timers installed later are honoured.
  setInterval: (callback, ms) => globalThis.setInterval(callback, ms),
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
};

export const systemClock: Clock = { now: () => Date.now() };

export const consoleLogger: Logger = {
  log: (...parts) => console.log(...parts),
  warn: (...parts) => console.warn(...parts),
  error: (...parts) => console.error(...parts),
  debug: (...parts) => console.debug(...parts),
};
