// The record that the core keeps per overlay window and hands back to the overlay page.

import type { OverlayPayload } from "../../shared/bridge";
import { formatTimeRange } from "../../shared/format";
import { calendarDefaults } from "../calendar/calendarConfig";
import type { CalendarConfig, CalendarEvent } from "../calendar/types";

/**
 * Builds the payload with its fields in the order the overlay page and the core expect. A test
 * reminder of a calendar without a sound still plays the default, so the preview is heard.
 */
export function buildOverlayPayload(event: CalendarEvent, config: CalendarConfig | undefined, isTest: boolean): OverlayPayload {
  return {
    eventId: event.id,
    title: event.title,
    startDate: event.startDate.toISOString(),
    startMs: event.startDate.getTime(),
    endDate: event.endDate.toISOString(),
    location: event.location,
    meetingLink: event.meetingLink,
    calendar: event.calendar,
    calendarColor: event.calendarColor,
    formattedTime: formatTimeRange(event.startDate, event.endDate),
    canSnooze: true,
    soundName: config?.soundName ?? (isTest ? calendarDefaults.soundName : null),
    repeatSound: config ? config.repeatSound : isTest,
    repeatDuration: config?.repeatDuration ?? null,
    isTest,
  };
}
