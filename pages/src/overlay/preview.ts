// What the overlay shows in a plain browser, where no core hands it a payload.
import type { OverlayPayload } from "../shared/bridge";

export function previewPayload(loadedAt: number): OverlayPayload {
  const start = loadedAt + 240_000;
  return {
    eventId: "test-preview",
    title: "Test Meeting - Full Screen Reminder",
    startDate: new Date(start).toISOString(),
    startMs: start,
    endDate: new Date(start + 3_600_000).toISOString(),
    location: "Conference Room A",
    meetingLink: "https://zoom.us/j/123456789",
    calendar: "Test Calendar",
    calendarColor: "#0a84ff",
    formattedTime: "",
    canSnooze: true,
    soundName: null,
    repeatSound: false,
    repeatDuration: null,
    isTest: true,
  };
}
