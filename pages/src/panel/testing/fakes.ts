// Fakes of the stores' outside operations: storage, console, account stores.

import type { Logger, StorageOps } from "../storeDeps";
import type { CalendarAccountSource, GoogleCalendarEntry, GraphCalendar, MicrosoftAccountSource, ProviderEvent } from "../calendar/types";

/** Storage that keeps JSON texts, as the page's local storage does, and records every write. */
export class FakeStorage implements StorageOps {
  readonly texts = new Map<string, string>();
  readonly writes: string[] = [];

  constructor(initial: Record<string, unknown> = {}) {
    for (const [key, value] of Object.entries(initial)) {
      this.texts.set(key, typeof value === "string" && value.startsWith("RAW:") ? value.slice(4) : JSON.stringify(value));
    }
  }

  loadJSON(key: string): unknown {
    const text = this.texts.get(key);
    if (text === undefined) return null;
    try {
      return JSON.parse(text) as unknown;
    } catch {
      return null;
    }
  }

  saveJSON(key: string, value: unknown): void {
    this.writes.push(key);
    this.texts.set(key, JSON.stringify(value));
  }

  removeStored(key: string): void {
    this.writes.push(`-${key}`);
    this.texts.delete(key);
  }
}

export interface LogLine {
  level: keyof Logger;
  text: string;
}

/** Records console lines; each line's parts are joined by a blank, errors by their message. */
export class FakeLogger implements Logger {
  readonly lines: LogLine[] = [];
  private push(level: keyof Logger, parts: unknown[]) {
    const text = parts.map((p) => (p instanceof Error ? p.message : typeof p === "string" ? p : JSON.stringify(p))).join(" ");
    this.lines.push({ level, text });
  }
  log = (...parts: unknown[]) => this.push("log", parts);
  warn = (...parts: unknown[]) => this.push("warn", parts);
  error = (...parts: unknown[]) => this.push("error", parts);
  debug = (...parts: unknown[]) => this.push("debug", parts);

  texts(level?: keyof Logger): string[] {
    return this.lines.filter((l) => !level || l.level === level).map((l) => l.text);
  }
}

export interface RefreshCall {
  ids: string[];
  from: Date;
  to: Date;
}

class FakeAccountSource<Entry> implements CalendarAccountSource<Entry> {
  accounts: unknown[] = [];
  calendarsByAccount = new Map<string, Entry[]>();
  eventsByCalendar = new Map<string, ProviderEvent[]>();
  readonly refreshCalls: RefreshCall[] = [];
  private readonly m_listeners = new Set<() => void>();

  refreshIfNeeded(calendarIds: ReadonlySet<string>, from: Date, to: Date): void {
    this.refreshCalls.push({ ids: [...calendarIds], from, to });
  }

  subscribe(callback: () => void): () => void {
    const entry = () => callback();
    this.m_listeners.add(entry);
    return () => this.m_listeners.delete(entry);
  }

  changed(): void {
    for (const listener of [...this.m_listeners]) listener();
  }
}

export class FakeGoogleStore extends FakeAccountSource<GoogleCalendarEntry> {
  addCalendar(email: string, entry: Partial<GoogleCalendarEntry> & { id: string }): string {
    if (!this.accounts.includes(email)) this.accounts.push(email);
    const list = this.calendarsByAccount.get(email) ?? [];
    list.push({ summary: null, summaryOverride: null, backgroundColor: null, primary: null, ...entry });
    this.calendarsByAccount.set(email, list);
    return `google:${email}:${entry.id}`;
  }
}

export class FakeMicrosoftStore extends FakeAccountSource<GraphCalendar> implements MicrosoftAccountSource {
  labels = new Map<string, string>();

  accountLabel(accountId: string): string | undefined {
    return this.labels.get(accountId);
  }

  addCalendar(accountId: string, label: string, calendar: Partial<GraphCalendar> & { id: string }): string {
    if (!this.labels.has(accountId)) {
      this.labels.set(accountId, label);
      this.accounts.push(accountId);
    }
    const list = this.calendarsByAccount.get(accountId) ?? [];
    list.push({ name: null, hexColor: null, color: null, isDefaultCalendar: null, ...calendar });
    this.calendarsByAccount.set(accountId, list);
    return `microsoft:${accountId}:${calendar.id}`;
  }
}

export function providerEvent(id: string, startDate: Date, endDate: Date, extra: Partial<ProviderEvent> = {}): ProviderEvent {
  return { id, title: id, startDate, endDate, isAllDay: false, location: null, notes: null, meetingLink: null, ...extra };
}
