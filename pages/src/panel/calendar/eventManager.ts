// The events store: merges the sample calendars and the Google and Microsoft account stores into
// one calendar list and the panel's day list of events.

import { findMeetingLink } from "../../shared/format";
import { ObservableStore } from "../../shared/store";
import { buildCalendarList, type CalendarGroup, groupCalendarsByAccount } from "./calendarList";
import type { CalendarConfigManager } from "./calendarConfigManager";
import { localDays, selectDayList } from "./dayLists";
import type { Clock, Logger, PageTimers, StorageOps } from "../storeDeps";
import { SAMPLE_PERSONAL_ID, SAMPLE_WORK_ID, SampleEventsPolicy, sampleEvents } from "./sampleEvents";
import type { CalendarEvent, CalendarInfo, GoogleAccountSource, MicrosoftAccountSource, ProviderEvent } from "./types";

export const MOCK_EVENTS_ANCHOR_KEY = "mockEventsAnchor";
export const SAMPLE_EVENTS_AUTO_OFF_KEY = "sampleEventsAutoOffAt";
export const EVENTS_REFRESH_INTERVAL_MS = 60_000;

export interface EventManagerDeps {
  configs: CalendarConfigManager;
  google: GoogleAccountSource;
  microsoft: MicrosoftAccountSource;
  storage: StorageOps;
  clock: Clock;
  timers: PageTimers;
  log: Logger;
}

/** A provider event as the pages show and remind it, in its calendar's name and colour. */
export function toCalendarEvent(event: ProviderEvent, calendar: CalendarInfo): CalendarEvent {
  return {
    id: event.id,
    title: event.title,
    startDate: event.startDate,
    endDate: event.endDate,
    location: event.location,
    notes: event.notes,
    meetingLink: event.meetingLink || findMeetingLink([event.location, event.notes]),
    calendar: calendar.title,
    calendarId: calendar.id,
    calendarColor: calendar.color,
    isAllDay: event.isAllDay,
  };
}

function decodeAnchor(value: unknown): Date | undefined {
  if (typeof value !== "string") return undefined;
  const anchor = new Date(value);
  return Number.isNaN(anchor.getTime()) ? undefined : anchor;
}

export class EventManager extends ObservableStore {
  /** The panel's day list: today's events that have not ended, else tomorrow's. */
  events: CalendarEvent[] = [];
  /**
   * Every event of today and tomorrow that has not ended, whichever day the list shows: reminders
   * are planned from these, so a reminder due before midnight for an event after it is not late.
   */
  upcomingEvents: CalendarEvent[] = [];
  isShowingTomorrow = false;
  /** The sample events' anchor; sample events are on exactly while it is set. */
  mockAnchor: Date | undefined;
  /** The one-time switch-off of sample events for a real account has happened. */
  sampleAutoOffDone: boolean;
  refreshTimer: unknown = undefined;

  constructor(private readonly m_deps: EventManagerDeps) {
    super();
    const { storage } = m_deps;
    this.mockAnchor = decodeAnchor(storage.loadJSON(MOCK_EVENTS_ANCHOR_KEY));
    this.sampleAutoOffDone = storage.loadJSON(SAMPLE_EVENTS_AUTO_OFF_KEY) !== null;
    this.reconcileSampleEvents();
    m_deps.configs.subscribe(() => this.fetchEvents());
    const onAccounts = () => {
      this.reconcileSampleEvents();
      this.fetchEvents();
    };
    m_deps.google.subscribe(onAccounts);
    m_deps.microsoft.subscribe(onAccounts);
  }

  start(): void {
    if (this.refreshTimer !== undefined) return;
    this.refreshTimer = this.m_deps.timers.setInterval(() => this.fetchEvents(), EVENTS_REFRESH_INTERVAL_MS);
    this.fetchEvents();
  }

  get useMockEvents(): boolean {
    return this.mockAnchor !== undefined;
  }

  get hasRealAccount(): boolean {
    return this.m_deps.google.accounts.length > 0 || this.m_deps.microsoft.accounts.length > 0;
  }

  get hasAnySource(): boolean {
    return this.useMockEvents || this.hasRealAccount;
  }

  setUseMockEvents(on: boolean): void {
    if (on) {
      const anchor = new Date(this.m_deps.clock.now());
      this.mockAnchor = anchor;
      this.m_deps.storage.saveJSON(MOCK_EVENTS_ANCHOR_KEY, anchor.toISOString());
      // Only Work is switched on; Personal stays as the user left it.
      const { configs } = this.m_deps;
      const work = configs.configFor(SAMPLE_WORK_ID);
      if (!work) configs.addCalendar(SAMPLE_WORK_ID);
      else if (!work.isEnabled) configs.toggleEnabled(SAMPLE_WORK_ID);
    } else {
      this.turnOffMockEvents();
    }
    this.fetchEvents();
  }

  turnOffMockEvents(): void {
    this.mockAnchor = undefined;
    this.m_deps.storage.removeStored(MOCK_EVENTS_ANCHOR_KEY);
    this.m_deps.configs.removeCalendar(SAMPLE_WORK_ID);
    this.m_deps.configs.removeCalendar(SAMPLE_PERSONAL_ID);
  }

  /** The first time a real account is present, sample events go off, once and for good. */
  reconcileSampleEvents(): void {
    const decision = SampleEventsPolicy.reconcile(this.hasRealAccount, this.useMockEvents, this.sampleAutoOffDone);
    if (decision.turnOff) {
      this.m_deps.log.log("✨ Sample events turned off: a real calendar is connected");
      this.turnOffMockEvents();
    }
    if (decision.markAutoOffDone) {
      this.sampleAutoOffDone = true;
      this.m_deps.storage.saveJSON(SAMPLE_EVENTS_AUTO_OFF_KEY, new Date(this.m_deps.clock.now()).toISOString());
    }
  }

  getCalendars(): CalendarInfo[] {
    return buildCalendarList(this.useMockEvents, this.m_deps.google, this.m_deps.microsoft);
  }

  getCalendarsGroupedByAccount(): [string, CalendarInfo[]][] {
    return groupCalendarsByAccount(this.getCalendars()).map((g: CalendarGroup) => [g.accountName, g.calendars]);
  }

  calendarInfo(calendarId: string): CalendarInfo | undefined {
    return this.getCalendars().find((c) => c.id === calendarId);
  }

  /** Sample events (when on), then per calendar in the set's order Google's and Microsoft's cached events. */
  allEvents(calendarIds: Iterable<string>): CalendarEvent[] {
    const result: CalendarEvent[] = this.mockAnchor ? sampleEvents(this.mockAnchor) : [];
    const calendars = new Map(this.getCalendars().map((c) => [c.id, c]));
    const sources = [this.m_deps.google.eventsByCalendar, this.m_deps.microsoft.eventsByCalendar];
    for (const id of calendarIds) {
      const calendar = calendars.get(id);
      if (!calendar) continue;
      for (const cache of sources) {
        const cached = cache.get(id);
        if (cached) for (const event of cached) result.push(toCalendarEvent(event, calendar));
      }
    }
    return result;
  }

  /** Rebuilds the day list from what the providers hold now; they refresh in the background. */
  fetchEvents(): void {
    const active = this.m_deps.configs.activeCalendarIds;
    const now = new Date(this.m_deps.clock.now());
    const { today, dayAfter } = localDays(now);
    this.m_deps.google.refreshIfNeeded(active, today, dayAfter);
    this.m_deps.microsoft.refreshIfNeeded(active, today, dayAfter);

    const selection = selectDayList(this.allEvents(active), active, now);
    this.events = selection.events;
    this.upcomingEvents = selection.upcoming;
    this.isShowingTomorrow = selection.isShowingTomorrow;
    this.m_deps.log.log(`📅 fetchEvents: ${selection.window.length} total, ${selection.todayCount} upcoming/ongoing today`);
    this.changed();
  }
}
