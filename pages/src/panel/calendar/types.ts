// The records that the events store builds and the reminder engine and the views read.

/** One calendar's reminder settings, kept in local storage under "calendarConfigs". */
export interface CalendarConfig {
  calendarId: string;
  /** Lead times in minutes before the start; 0 is at the start. */
  reminderTimes: number[];
  /** One of `calendarDefaults.availableSounds`, or null for no sound. */
  soundName: string | null;
  repeatSound: boolean;
  /** Seconds the sound repeats; null repeats it until the reminder is answered. */
  repeatDuration: number | null;
  isEnabled: boolean;
}

/** A calendar as the pages list it. Built from the providers' lists, never stored. */
export interface CalendarInfo {
  id: string;
  title: string;
  color: string;
  accountName: string;
}

/** An event as the pages show and remind it. Built, never stored. */
export interface CalendarEvent {
  id: string;
  title: string;
  startDate: Date;
  endDate: Date;
  location: string | null;
  notes: string | null;
  meetingLink: string | null;
  calendar: string;
  calendarId: string;
  calendarColor: string;
  isAllDay: boolean;
}

/** The provider-neutral event that both calendar providers cache per calendar key. */
export interface ProviderEvent {
  id: string;
  title: string;
  startDate: Date;
  endDate: Date;
  isAllDay: boolean;
  location: string | null;
  notes: string | null;
  meetingLink: string | null;
}

/** A decoded Google calendar-list item, as the Google account store keeps it per account. */
export interface GoogleCalendarEntry {
  id: string;
  summary: string | null;
  summaryOverride: string | null;
  backgroundColor: string | null;
  primary: boolean | null;
}

/** A decoded Microsoft Graph calendar, as the Microsoft account store keeps it per account. */
export interface GraphCalendar {
  id: string;
  name: string | null;
  hexColor: string | null;
  color: string | null;
  isDefaultCalendar: boolean | null;
}

/**
 * What the events store needs of a calendar account store. The Google and Microsoft account
 * stores implement it; tests pass small fakes.
 */
export interface CalendarAccountSource<Entry> {
  /** The connected accounts; only the count matters here. */
  readonly accounts: readonly unknown[];
  /** Account key (e-mail or user id) to the provider's calendar list, in insertion order. */
  readonly calendarsByAccount: ReadonlyMap<string, readonly Entry[]>;
  /** Calendar key to the events last cached for it. */
  readonly eventsByCalendar: ReadonlyMap<string, readonly ProviderEvent[]>;
  /**
   * Starts a background refresh of this store's calendars among `calendarIds` when the store
   * judges one due; returns at once and notifies its subscribers when the refresh is over.
   */
  refreshIfNeeded(calendarIds: ReadonlySet<string>, from: Date, to: Date): void;
  subscribe(callback: () => void): () => void;
}

export type GoogleAccountSource = CalendarAccountSource<GoogleCalendarEntry>;

export interface MicrosoftAccountSource extends CalendarAccountSource<GraphCalendar> {
  /** The account's label, or undefined for an account the store no longer holds. */
  accountLabel(accountId: string): string | undefined;
}
