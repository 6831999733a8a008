// Account sources without accounts: what the events store reads until the Google and Microsoft
// account stores are wired in their place.

import type { CalendarAccountSource, GoogleAccountSource, MicrosoftAccountSource } from "./types";

function emptySource<Entry>(): CalendarAccountSource<Entry> {
  return {
    accounts: [],
    calendarsByAccount: new Map(),
    eventsByCalendar: new Map(),
    refreshIfNeeded: () => undefined,
    subscribe: () => () => undefined,
  };
}

export const noGoogleAccounts: GoogleAccountSource = emptySource();

export const noMicrosoftAccounts: MicrosoftAccountSource = { ...emptySource(), accountLabel: () => undefined };
