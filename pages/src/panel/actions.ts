// What the panel's event list does with a meeting link or a location.
import { NativeBridge } from "../shared/bridge";
import { Analytics } from "../shared/telemetry";

export const MAPS_SEARCH_BASE = "https://www.bing.com/maps";

/**
 * Where a location opens: a web address as it is, any other text as a maps web search.
 * `encodeURIComponent` leaves exactly the letters, digits and - _ . ! ~ * ' ( ) unescaped.
 */
export function locationUrl(location: string): string {
  if (location.startsWith("http")) return location;
  return `${MAPS_SEARCH_BASE}?q=${encodeURIComponent(location)}`;
}

// A link that fails to open is not the user's concern: the console keeps it.
function open(url: string): void {
  NativeBridge.openExternal(url).catch((error: unknown) => console.error("❌ Failed to open link", error));
}

export function joinFromList(link: string): void {
  Analytics.meetingJoined("event_list");
  open(link);
}

export function openLocation(location: string): void {
  open(locationUrl(location));
}
