// The reminder engine: keeps the core's one-shot timers in step with the plan, shows the overlay
// when a timer falls due (waiting while the user presents), and records the user's answer.
//
// Everything runs on the panel page's single event loop and interleaves only at awaits. A
// reminder's shown mark is set before its deferral wait, so planning passes skip the event and a
// second "reminder-due" for it is refused while it waits.

import type { NativeBridgeApi, ReceivedOverlayAction } from "../../shared/bridge";
import { recreateFormatters } from "../../shared/format";
import { ObservableStore } from "../../shared/store";
import type { CaptureOptions, TelemetryLevel } from "../../shared/telemetry";
import type { CalendarConfigManager } from "../calendar/calendarConfigManager";
import type { Clock, Logger, PageTimers } from "../storeDeps";
import type { EventManager } from "../calendar/eventManager";
import type { CalendarEvent, CalendarInfo } from "../calendar/types";
import { buildOverlayPayload } from "./overlayPayload";
import { ReminderPlanner } from "./planner";
import type { ReminderDecisions } from "./reminderDecisions";
import { backupToastText, decideOverlay, deferralToastText } from "./presentation";

export const MONITORING_INTERVAL_MS = 30_000;
export const DEFERRAL_CHECK_MS = 15_000;
const REBUILD_SECOND_PASS_MS = 500;
const REBUILD_REFETCH_MS = 3_000;
const CLEANUP_GRACE_MS = 3_600_000;
const TEST_EVENT_LENGTH_MS = 3_600_000;
const TEST_EVENT_PREFIX = "test-event-";
/** The lead times of a calendar without settings: at the start. */
const DEFAULT_LEAD_TIMES: readonly number[] = Object.freeze([0]);

export type ReminderBridge = Pick<
  NativeBridgeApi,
  | "timerSchedule"
  | "timerCancel"
  | "timerCancelAll"
  | "userNotificationState"
  | "showOverlay"
  | "prepareOverlay"
  | "closeOverlay"
  | "sendToast"
  | "onReminderDue"
  | "onReminderSoon"
  | "onSystemStateChanged"
  | "onOverlayAction"
  | "onOverlayNotFocused"
>;

export interface ReminderTelemetry {
  breadcrumb(category: string, message: string, level?: TelemetryLevel): void;
  captureMessage(message: string, options: CaptureOptions): void;
}

export interface ReminderAnalytics {
  reminderShown(): void;
  reminderDismissed(timeOnScreenSeconds: number): void;
  reminderSnoozed(minutes: number): void;
  meetingJoined(source: "reminder" | "event_list"): void;
}

export interface ReminderDeps {
  bridge: ReminderBridge;
  events: Pick<EventManager, "upcomingEvents" | "fetchEvents" | "subscribe">;
  configs: Pick<CalendarConfigManager, "configFor">;
  settings: { readonly showOverFullScreen: boolean };
  telemetry: ReminderTelemetry;
  analytics: ReminderAnalytics;
  clock: Clock;
  timers: PageTimers;
  log: Logger;
  /** The zone signature; `ReminderManager.currentTimeZoneSignature` unless a test replaces it. */
  timeZoneSignature?: () => string;
  randomUUID?: () => string;
  /** Where dismissals and snoozes outlive a restart; without it they last for the page's life. */
  decisions?: ReminderDecisions;
}

export type DeferralOutcome = { kind: "show"; event: CalendarEvent } | { kind: "gone" } | { kind: "moved" } | { kind: "ended" };

// The replies of these commands are not awaited; a failure changes nothing the page could act on.
function fireAndForget(call: Promise<unknown>): void {
  call.catch(() => undefined);
}

export class ReminderManager extends ObservableStore {
  readonly scheduledReminders = new Map<string, Date>();
  readonly scheduledEvents = new Map<string, CalendarEvent>();
  readonly displayedEvents = new Map<string, CalendarEvent>();
  readonly shownReminders = new Set<string>();
  readonly deferred = new Set<string>();
  readonly previews = new Set<string>();
  readonly backupToasted = new Set<string>();
  monitoringTimer: unknown = undefined;
  timeZoneSignature: string;
  /** The lead times each planned timer came from; a timer without an entry is a snooze. */
  private readonly m_plannedLeads = new Map<string, readonly number[]>();
  /** Events answered before this page knew them: their kept answer takes their start once listed. */
  private readonly m_answeredUnknown = new Set<string>();

  private readonly m_signature: () => string;

  constructor(private readonly m_deps: ReminderDeps) {
    super();
    this.m_signature = m_deps.timeZoneSignature ?? (() => ReminderManager.currentTimeZoneSignature());
    this.timeZoneSignature = this.m_signature();
  }

  /** The zone's IANA name and its current offset, so a daylight-saving change counts as a change. */
  static currentTimeZoneSignature(): string {
    return `${Intl.DateTimeFormat().resolvedOptions().timeZone}|${new Date().getTimezoneOffset()}`;
  }

  private now(): Date {
    return new Date(this.m_deps.clock.now());
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.m_deps.timers.setTimeout(resolve, ms));
  }

  async startMonitoring(): Promise<void> {
    if (this.monitoringTimer !== undefined) return;
    const { bridge, log, timers } = this.m_deps;
    log.log(`⏰ Starting reminder monitoring (interval: ${MONITORING_INTERVAL_MS / 1000}s)`);
    this.monitoringTimer = timers.setInterval(() => {
      this.checkTimeZone();
      this.checkUpcomingEvents();
    }, MONITORING_INTERVAL_MS);

    await bridge.onReminderDue(({ id, fireAt }) => void this.handleTimerFired(id, fireAt));
    await bridge.onReminderSoon(({ id, fireAt }) => this.handleTimerSoon(id, fireAt));
    await bridge.onSystemStateChanged(({ reason, driftMs }) => {
      log.warn(`💤➡️ System state changed (${reason}, drift ${driftMs} ms), rebuilding timers`);
      void this.handleSystemStateChange();
    });
    await bridge.onOverlayAction((action) => this.handleOverlayAction(action));
    await bridge.onOverlayNotFocused(({ eventId }) => void this.sendBackupToast(eventId));

    await this.cancelAllInCore();
    this.m_deps.events.subscribe(() => this.checkUpcomingEvents());
    this.checkUpcomingEvents();
  }

  private async cancelAllInCore(): Promise<void> {
    try {
      await this.m_deps.bridge.timerCancelAll();
    } catch (error) {
      // The plan goes on: the core replaces a timer of the same id, and stale ones are ignored.
      this.m_deps.log.warn("⚠️ timer_cancel_all failed", error);
    }
  }

  checkTimeZone(): void {
    const signature = this.m_signature();
    if (signature === this.timeZoneSignature) return;
    this.timeZoneSignature = signature;
    // Before the rebuild, so the list it brings and the overlays planned after it show the new clock.
    recreateFormatters();
    this.m_deps.log.warn("🌍 Timezone changed, rebuilding timers");
    void this.handleSystemStateChange();
  }

  async handleSystemStateChange(): Promise<void> {
    await this.cancelAllInCore();
    const kept: [CalendarEvent, Date][] = [];
    for (const [id, fireDate] of this.scheduledReminders) {
      const event = this.scheduledEvents.get(id);
      if (this.previews.has(id) && event) kept.push([event, fireDate]);
    }
    this.scheduledReminders.clear();
    this.scheduledEvents.clear();
    this.m_plannedLeads.clear();
    for (const [event, fireDate] of kept) this.scheduleReminder(event, fireDate, true);

    // The events store's change notice runs a planning pass at once.
    this.m_deps.events.fetchEvents();
    this.m_deps.timers.setTimeout(() => this.checkUpcomingEvents(), REBUILD_SECOND_PASS_MS);
    this.m_deps.timers.setTimeout(() => this.m_deps.events.fetchEvents(), REBUILD_REFETCH_MS);
  }

  checkUpcomingEvents(): void {
    const events = this.m_deps.events.upcomingEvents;
    const now = this.now();
    this.applyRememberedDecisions(events, now.getTime());
    const scheduledEventIds = new Set<string>();
    for (const id of this.scheduledReminders.keys()) if (!this.previews.has(id)) scheduledEventIds.add(id);

    const reminderTimes = (calendarId: string) => this.m_deps.configs.configFor(calendarId)?.reminderTimes ?? DEFAULT_LEAD_TIMES;
    const actions = ReminderPlanner.planActions({
      events,
      now,
      scheduledEventIds,
      plannedFor: (id) => {
        const planned = this.scheduledEvents.get(id);
        return planned && { startDate: planned.startDate, reminderTimes: this.m_plannedLeads.get(id) ?? null };
      },
      shownReminders: this.shownReminders,
      reminderTimes,
    });

    let firstById: Map<string, CalendarEvent> | undefined;
    for (const action of actions) {
      switch (action.kind) {
        case "cancelStale":
          this.m_deps.log.warn(`🗑️ Cancelling stale timer (id: ${action.eventId.slice(0, 16)})`);
          this.cancelTimer(action.eventId);
          break;
        case "cancelAllDay":
          this.cancelTimer(action.eventId);
          break;
        case "cancelChanged": {
          const title = this.scheduledEvents.get(action.eventId)?.title ?? action.eventId.slice(0, 16);
          this.m_deps.log.log(`[${title}] Start or lead times changed since the reminder was planned, planning again`);
          this.cancelTimer(action.eventId);
          break;
        }
        case "schedule": {
          firstById ??= firstRecords(events);
          const event = firstById.get(action.eventId);
          if (event) this.scheduleReminder(event, action.fireDate, false, reminderTimes(event.calendarId));
          break;
        }
      }
    }
    this.cleanupOldReminders(firstById ?? firstRecords(events));
  }

  /** Answers given before a restart: a dismissed event stays quiet, a snoozed one waits its snooze out. */
  private applyRememberedDecisions(events: readonly CalendarEvent[], nowMs: number): void {
    if (!this.m_deps.decisions) return;
    let decisionFor: ReturnType<ReminderDecisions["current"]> | undefined;
    for (const event of events) {
      if (this.m_answeredUnknown.size > 0 && this.m_answeredUnknown.delete(event.id)) {
        this.m_deps.decisions.bind(event.id, event);
      }
      if (event.isAllDay || this.shownReminders.has(event.id) || this.scheduledReminders.has(event.id)) continue;
      decisionFor ??= this.m_deps.decisions.current();
      const decision = decisionFor(event.id, event.startDate);
      if (decision && (decision.unbound || decision.end !== event.endDate.getTime())) this.m_deps.decisions.bind(event.id, event);
      if (decision?.kind === "dismissed") this.shownReminders.add(event.id);
      else if (decision?.kind === "snoozed" && decision.until > nowMs && event.endDate.getTime() > nowMs) {
        this.scheduleReminder(event, new Date(decision.until));
      }
    }
  }

  /**
   * Plans the reminder of `event` at `fireDate`. `leads` are the lead times the time came from, so
   * that a change of them plans again; without them (a snooze) only a moved start does.
   */
  scheduleReminder(event: CalendarEvent, fireDate: Date, isTest = false, leads?: readonly number[]): void {
    if (this.scheduledReminders.has(event.id)) return;
    if (Number.isNaN(fireDate.getTime())) {
      this.m_deps.log.error(`[${event.title}] Not scheduling a reminder at an invalid time`);
      return;
    }
    if (isTest) this.previews.add(event.id);
    if (fireDate.getTime() <= this.m_deps.clock.now()) {
      this.m_deps.log.log(`[${event.title}] Reminder time passed, showing immediately`);
      void this.showReminder(event, isTest);
      return;
    }
    this.m_deps.log.log(`[${event.title}] Scheduling reminder for ${fireDate.toLocaleTimeString()}`);
    this.scheduledReminders.set(event.id, fireDate);
    this.scheduledEvents.set(event.id, event);
    if (leads) this.m_plannedLeads.set(event.id, leads);
    else this.m_plannedLeads.delete(event.id);
    fireAndForget(this.m_deps.bridge.timerSchedule(event.id, fireDate.getTime()));
  }

  cancelTimer(id: string): void {
    if (this.scheduledReminders.delete(id)) fireAndForget(this.m_deps.bridge.timerCancel(id));
    this.scheduledEvents.delete(id);
    this.m_plannedLeads.delete(id);
  }

  /**
   * The core says a planned reminder is due soon: it gets the payload that its show will give, so that
   * the overlay is made and drawn ahead and only revealed when due. A timer from an earlier plan, or an
   * event shown already, gets nothing.
   */
  handleTimerSoon(id: string, fireAt: number): void {
    const planned = this.scheduledReminders.get(id);
    const event = this.scheduledEvents.get(id);
    if (!planned || planned.getTime() !== fireAt || !event || this.shownReminders.has(id)) return;
    const payload = buildOverlayPayload(event, this.m_deps.configs.configFor(event.calendarId), this.previews.has(id));
    fireAndForget(this.m_deps.bridge.prepareOverlay(payload, fireAt));
  }

  async handleTimerFired(id: string, fireAt: number): Promise<void> {
    const planned = this.scheduledReminders.get(id);
    if (!planned || planned.getTime() !== fireAt) {
      // A timer from an earlier plan of the same id.
      this.m_deps.log.debug(`Stale timer fired for ${id.slice(0, 12)}…, ignoring`);
      return;
    }
    const event = this.scheduledEvents.get(id);
    if (!event) return;
    if (event.endDate.getTime() <= this.m_deps.clock.now()) {
      this.m_deps.log.log(`[${event.title}] Timer fired after the event ended, skipping`);
      this.cancelTimer(id);
      this.shownReminders.add(id);
      return;
    }
    this.m_deps.log.log(`🔔 [${event.title}] Timer fired!`);
    await this.showReminder(event, this.previews.has(id));
  }

  async showReminder(event: CalendarEvent, isTest = false): Promise<void> {
    const { log, telemetry } = this.m_deps;
    if (this.shownReminders.has(event.id)) {
      log.warn(`[${event.title}] Already shown, skipping`);
      telemetry.breadcrumb("reminder", "Skipped reminder: already in shownReminders", "warning");
      return;
    }
    telemetry.breadcrumb("reminder", isTest ? "Showing test reminder" : "Showing reminder", "info");
    await this.displayReminder(event, isTest);
  }

  async displayReminder(event: CalendarEvent, isTest: boolean): Promise<void> {
    const { log, bridge, telemetry } = this.m_deps;
    const id = event.id;
    log.log(`[${event.title}] Displaying full-screen reminder`);
    this.shownReminders.add(id);
    this.scheduledReminders.delete(id);
    this.scheduledEvents.delete(id);
    this.m_plannedLeads.delete(id);
    this.displayedEvents.set(id, event);
    if (isTest) this.previews.add(id);

    let shown = event;
    if (!isTest) {
      this.deferred.add(id);
      let outcome: DeferralOutcome;
      try {
        outcome = await this.waitUntilPresentable(event);
      } finally {
        this.deferred.delete(id);
      }
      if (outcome.kind !== "show") {
        this.displayedEvents.delete(id);
        switch (outcome.kind) {
          case "moved":
            log.log(`[${event.title}] Meeting moved while deferred, rescheduling`);
            this.shownReminders.delete(id);
            this.checkUpcomingEvents();
            break;
          case "gone":
            log.log(`[${event.title}] Meeting removed or turned off while deferred, not showing`);
            this.shownReminders.delete(id);
            break;
          case "ended":
            log.log(`[${event.title}] Meeting ended while deferred, not showing`);
            break;
        }
        return;
      }
      shown = outcome.event;
      this.displayedEvents.set(id, shown);
    }

    const payload = buildOverlayPayload(shown, this.m_deps.configs.configFor(shown.calendarId), isTest);
    try {
      await bridge.showOverlay(payload);
    } catch (error) {
      log.error("❌ Failed to show overlay", error);
      if (!this.backupToasted.has(id)) {
        telemetry.captureMessage("Overlay failed to show", { level: "error", tags: { category: "reminder" } });
      }
      const toast = isTest ? Promise.resolve() : this.sendBackupToast(id, shown);
      // The next planning pass tries again while the event has not ended.
      this.shownReminders.delete(id);
      this.displayedEvents.delete(id);
      await toast;
      return;
    }
    if (!isTest) this.m_deps.analytics.reminderShown();
  }

  async waitUntilPresentable(event: CalendarEvent): Promise<DeferralOutcome> {
    const { bridge, log, telemetry } = this.m_deps;
    let held = event;
    // Bounded by the event's end: every pass either returns or sleeps towards it.
    for (let pass = 0; ; pass++) {
      if (pass > 0) {
        const found = this.m_deps.events.upcomingEvents.find((e) => e.id === held.id);
        if (!found) return { kind: "gone" };
        if (found.startDate.getTime() !== held.startDate.getTime()) return { kind: "moved" };
        held = found;
      }
      if (held.endDate.getTime() <= this.m_deps.clock.now()) return { kind: "ended" };

      let state: string | null | undefined;
      try {
        state = await bridge.userNotificationState();
      } catch {
        state = null;
      }
      if (decideOverlay(state, this.m_deps.settings.showOverFullScreen) === "show") return { kind: "show", event: held };

      if (pass === 0) {
        log.log(`[${held.title}] User is busy (${state}), deferring the overlay`);
        telemetry.breadcrumb("reminder", `Overlay deferred (${state})`, "info");
        const text = deferralToastText(held.title, held.startDate, this.now());
        bridge.sendToast(text.title, text.body).catch((error: unknown) => log.warn("⚠️ Toast failed", error));
      }
      await this.sleep(DEFERRAL_CHECK_MS);
    }
  }

  /** At most one backup toast per event, and none for test reminders. */
  async sendBackupToast(id: string, event?: CalendarEvent): Promise<void> {
    const target = event ?? this.displayedEvents.get(id);
    if (!target || this.previews.has(id) || this.backupToasted.has(id)) return;
    this.backupToasted.add(id);
    this.m_deps.telemetry.breadcrumb("reminder", "Backup toast sent", "warning");
    const text = backupToastText(target.title, target.startDate, this.now());
    try {
      await this.m_deps.bridge.sendToast(text.title, text.body);
    } catch (error) {
      this.m_deps.log.warn("⚠️ Toast failed", error);
    }
  }

  handleOverlayAction(action: ReceivedOverlayAction): void {
    const { analytics } = this.m_deps;
    switch (action.action) {
      case "dismiss":
        // A dismissal is recorded even when the overlay could not say how long it was on screen.
        if (action.timeOnScreenSeconds !== undefined) analytics.reminderDismissed(action.timeOnScreenSeconds);
        this.dismissReminder(action.eventId);
        break;
      case "join":
        analytics.meetingJoined("reminder");
        this.dismissReminder(action.eventId);
        break;
      case "snooze":
        analytics.reminderSnoozed(action.minutes);
        this.snoozeReminder(action.eventId, action.minutes);
        break;
      case "other":
        // A kind the panel does not know: nothing to record, but its window still goes.
        break;
    }
    fireAndForget(this.m_deps.bridge.closeOverlay(action.eventId));
  }

  /**
   * The event an answer from an overlay is about: the one on screen, else its planned or listed
   * record. A panel page loaded again while the overlay stayed open may hold none of them yet.
   */
  private answeredEvent(id: string): CalendarEvent | undefined {
    return this.displayedEvents.get(id) ?? this.scheduledEvents.get(id) ?? this.m_deps.events.upcomingEvents.find((e) => e.id === id);
  }

  /**
   * Keeps an answer for the event's start, or, when the page does not know the event yet, for the
   * start it has once listed. Test reminders' answers are not kept, also those that reach a page
   * loaded again since the test reminder was shown.
   */
  private keepAnswer(
    id: string,
    event: CalendarEvent | undefined,
    write: (decisions: ReminderDecisions, event: CalendarEvent | null) => void,
  ): void {
    const decisions = this.m_deps.decisions;
    if (!decisions || this.previews.has(id) || id.startsWith(TEST_EVENT_PREFIX)) return;
    write(decisions, event ?? null);
    if (event) this.m_answeredUnknown.delete(id);
    else this.m_answeredUnknown.add(id);
  }

  dismissReminder(id: string): void {
    this.m_deps.telemetry.breadcrumb("reminder", "Reminder dismissed", "info");
    this.keepAnswer(id, this.answeredEvent(id), (decisions, answered) => decisions.dismissed(id, answered));
    this.shownReminders.add(id);
    this.cancelTimer(id);
    this.displayedEvents.delete(id);
    this.previews.delete(id);
  }

  snoozeReminder(id: string, minutes: number): void {
    const event = this.answeredEvent(id);
    const until = this.m_deps.clock.now() + minutes * 60_000;
    this.keepAnswer(id, event, (decisions, answered) => decisions.snoozed(id, answered, until));
    // An event the page does not know yet is planned from the kept answer once the list holds it.
    if (!event) return;
    this.shownReminders.delete(id);
    // A page loaded again may have planned the event already; the snooze replaces that plan.
    if (!this.displayedEvents.has(id)) this.cancelTimer(id);
    this.scheduleReminder(event, new Date(until), this.previews.has(id));
  }

  /** Shown marks go once their event has left the list (or ended an hour ago), unless it is deferred. */
  cleanupOldReminders(firstById: Map<string, CalendarEvent> = firstRecords(this.m_deps.events.upcomingEvents)): void {
    const cutoff = this.m_deps.clock.now() - CLEANUP_GRACE_MS;
    for (const id of [...this.shownReminders]) {
      if (this.deferred.has(id)) continue;
      const event = firstById.get(id);
      if (!event || event.endDate.getTime() <= cutoff) {
        this.shownReminders.delete(id);
        this.backupToasted.delete(id);
      }
    }
  }

  /** Shows a full-screen test reminder at once: never deferred, never reported as shown. */
  showTestReminder(calendar?: Pick<CalendarInfo, "id" | "title" | "color">): Promise<void> {
    const now = this.m_deps.clock.now();
    const uuid = (this.m_deps.randomUUID ?? (() => crypto.randomUUID()))();
    const event: CalendarEvent = {
      id: `${TEST_EVENT_PREFIX}${uuid}`,
      title: `Test Meeting - ${calendar ? calendar.title : "Full Screen Reminder"}`,
      startDate: new Date(now),
      endDate: new Date(now + TEST_EVENT_LENGTH_MS),
      location: "Conference Room A",
      notes: "This is a test reminder to demonstrate the full-screen overlay functionality.",
      meetingLink: "https://zoom.us/j/123456789",
      calendar: calendar ? calendar.title : "Test Calendar",
      calendarId: calendar ? calendar.id : "",
      calendarColor: calendar ? calendar.color : "#0a84ff",
      isAllDay: false,
    };
    return this.showReminder(event, true);
  }
}

function firstRecords(events: readonly CalendarEvent[]): Map<string, CalendarEvent> {
  const map = new Map<string, CalendarEvent>();
  for (const event of events) if (!map.has(event.id)) map.set(event.id, event);
  return map;
}
