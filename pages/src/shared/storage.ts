// The storage area of the panel page: the web view's local storage when the page has one, otherwise
// a map kept in memory for the life of the page. Values are JSON texts; bad JSON reads as null.

export interface StorageArea {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export class MemoryStorage implements StorageArea {
  private readonly m_entries = new Map<string, string>();

  getItem(key: string): string | null {
    return this.m_entries.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    this.m_entries.set(key, value);
  }

  removeItem(key: string): void {
    this.m_entries.delete(key);
  }
}

function detectLocalStorage(): StorageArea | null {
  try {
    // Reading the property itself throws in some engines when storage is disabled.
    const storage = (globalThis as { localStorage?: Storage }).localStorage;
    if (!storage) return null;
    const probe = "__chimewell_probe__";
    storage.setItem(probe, probe);
    storage.removeItem(probe);
    return storage;
  } catch {
    return null;
  }
}

let area: StorageArea = detectLocalStorage() ?? new MemoryStorage();

/** The storage area in use; tests replace it with `useStorageArea`. */
export function storageArea(): StorageArea {
  return area;
}

export function useStorageArea(next: StorageArea): void {
  area = next;
}

export function loadJSON(key: string): unknown {
  let text: string | null;
  try {
    text = area.getItem(key);
  } catch {
    return null;
  }
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

export function saveJSON(key: string, value: unknown): void {
  const text = JSON.stringify(value);
  // JSON.stringify gives undefined for undefined and functions; storing the text "undefined" would
  // only read back as null later, so the key is removed instead.
  if (text === undefined) {
    removeStored(key);
    return;
  }
  try {
    area.setItem(key, text);
  } catch (error) {
    // A full or refused storage must not break the store that saves; the change then lasts only
    // for this page load, as it would without local storage.
    console.warn("⚠️ Storage write failed", key, error instanceof Error ? error.name : typeof error);
  }
}

export function removeStored(key: string): void {
  try {
    area.removeItem(key);
  } catch {
    // Nothing to undo: a key that cannot be removed reads as before.
  }
}
