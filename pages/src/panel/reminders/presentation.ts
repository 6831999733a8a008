// Pure decisions of the reminder engine: whether an overlay may show now, and the toast texts.

export type OverlayDecision = "show" | "defer";

const DEFERRING_STATES: ReadonlySet<string> = new Set(["busy", "fullScreenD3D", "presentation", "app"]);

/**
 * "defer" while the user presents or runs a full-screen application, unless they asked for
 * reminders over those. A missing state (a failed call, or no desktop shell) shows at once.
 */
export function decideOverlay(state: string | null | undefined, showOverFullScreen: boolean): OverlayDecision {
  if (showOverFullScreen || !state) return "show";
  return DEFERRING_STATES.has(state) ? "defer" : "show";
}

export interface ToastText {
  title: string;
  body: string;
}

const DEFERRAL_BODY =
  "Chimewell will show the full-screen reminder after your presentation or full-screen app ends, if the meeting is still on.";
const BACKUP_BODY = "Chimewell couldn't bring its full-screen reminder to the front. Check your screen, or open Chimewell from the tray.";

function toastTitle(title: string, start: Date, now: Date): string {
  return (start.getTime() <= now.getTime() ? "Now: " : "Starting soon: ") + title;
}

export function deferralToastText(title: string, start: Date, now: Date): ToastText {
  return { title: toastTitle(title, start, now), body: DEFERRAL_BODY };
}

export function backupToastText(title: string, start: Date, now: Date): ToastText {
  return { title: toastTitle(title, start, now), body: BACKUP_BODY };
}
