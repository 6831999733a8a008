// Event texts shared by the views and the reminder engine.

import { formatTimeRange } from "../../shared/format";
import type { CalendarEvent } from "./types";

export function eventTimeRange(event: Pick<CalendarEvent, "startDate" | "endDate">): string {
  return formatTimeRange(event.startDate, event.endDate);
}

/** The location as a place to show: a link is not a place. */
export function displayLocation(event: Pick<CalendarEvent, "location">): string | undefined {
  const location = event.location;
  if (!location || location.startsWith("http")) return undefined;
  return location;
}
