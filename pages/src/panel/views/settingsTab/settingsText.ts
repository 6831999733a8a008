// The settings view's texts and decisions that do not need a page: lead-time chips, durations, the
// reading of the power plan and the wake fix steps. The feedback mail link is the system store's
// (`settings/feedbackMail.ts`).

import type { PowerSchemeValue, WakeAlarm, WakeTimerStatus } from "../../../shared/bridge";

/** The lead times offered as chips, in minutes before the start. */
export { LEAD_TIME_CHOICES } from "../../calendar/calendarConfig";

export function leadTimeLabel(minutes: number): string {
  return minutes === 0 ? "At start" : `${minutes} min`;
}

/** The lead times in stored order, as the calendar row's caption shows them. */
export function leadTimesText(reminderTimes: readonly number[]): string {
  return reminderTimes.map(leadTimeLabel).join(", ");
}

/**
 * The lead times after a click on the chip of `minutes`: an "on" chip is removed unless it is the
 * last one (a calendar always keeps one lead time), an "off" chip is added and the list sorted.
 * Null means the click changes nothing.
 */
export function toggleLeadTime(reminderTimes: readonly number[], minutes: number): number[] | null {
  if (reminderTimes.includes(minutes)) {
    const rest = reminderTimes.filter((m) => m !== minutes);
    return rest.length === 0 ? null : rest;
  }
  return [...reminderTimes, minutes].sort((a, b) => a - b);
}

export function durationLabel(seconds: number): string {
  return seconds < 3600 ? `${seconds / 60} min` : `${seconds / 3600} h`;
}

// ---- Waking the PC -------------------------------------------------------------------------------

export function wakeStatusText(value: Exclude<PowerSchemeValue, null>): string {
  switch (value) {
    case "enabled":
      return "Allowed";
    case "disabled":
      return "Not allowed";
    case "importantOnly":
      return "Not allowed (important wake timers only)";
    default:
      return "Unknown";
  }
}

export interface WakeRow {
  label: string;
  allowed: boolean;
  text: string;
}

export type WakeSummary =
  | { kind: "unavailable"; summary: string }
  | { kind: "known"; summary: string; rows: WakeRow[]; allAllowed: boolean; fix: string | null; note: string | null }
  | { kind: "alarm"; summary: string; allowed: boolean; fix: string | null; command: string | null; note: string | null };

const MISSED_NOTE = "Missed reminders still show once the PC is awake, if the meeting is still on.";

/** Linux: waking needs the wake-alarm capability and a clock that can wake the machine. */
function describeWakeAlarm(alarm: WakeAlarm): WakeSummary {
  if (alarm.armable) {
    return {
      kind: "alarm",
      summary: "Chimewell can wake this PC from sleep shortly before a reminder",
      allowed: true,
      fix: null,
      command: null,
      note: null,
    };
  }
  if (alarm.reason === "permission") {
    return {
      kind: "alarm",
      summary: "Chimewell can't wake this PC: waking from sleep needs the CAP_WAKE_ALARM capability, which Chimewell doesn't have",
      allowed: false,
      fix: "To allow it, grant the capability once in a terminal, then restart Chimewell:",
      command: `sudo setcap cap_wake_alarm+ep ${alarm.program || "/usr/bin/chimewell"}`,
      note: MISSED_NOTE,
    };
  }
  return {
    kind: "alarm",
    summary: `This PC has no wake alarm Chimewell can use${alarm.error ? ` (${alarm.error})` : ""}`,
    allowed: false,
    fix: null,
    command: null,
    note: MISSED_NOTE,
  };
}

const IMPORTANT_ONLY_FIX = `It's set to "Important wake timers only", which doesn't include Chimewell. To allow it:`;

function showsBatteryRow(status: WakeTimerStatus): boolean {
  return status.hasBattery === true && status.dc !== null;
}

export function describeWakeStatus(status: WakeTimerStatus | null | undefined): WakeSummary {
  if (!status) return { kind: "unavailable", summary: "Not available in this build" };
  if (status.wakeAlarm) return describeWakeAlarm(status.wakeAlarm);
  if (!status.supported) return { kind: "unavailable", summary: "Couldn't read this PC's power plan" };

  const rows: WakeRow[] = [];
  if (status.ac !== null) rows.push({ label: "Plugged in", allowed: status.ac === "enabled", text: wakeStatusText(status.ac) });
  const battery = showsBatteryRow(status);
  if (battery && status.dc !== null) {
    rows.push({ label: "On battery", allowed: status.dc === "enabled", text: wakeStatusText(status.dc) });
  }

  const allAllowed = rows.length > 0 && rows.every((row) => row.allowed);
  const firstAllowed = rows.find((row) => row.allowed);
  const summary = allAllowed
    ? "Your power plan lets Chimewell try to wake your PC from sleep shortly before a reminder"
    : firstAllowed
      ? `Your power plan allows waking only when ${firstAllowed.label.toLowerCase()}`
      : "Your power plan doesn't let Chimewell wake your PC";

  let fix: string | null = null;
  if (!allAllowed) {
    const importantOnly = status.ac === "importantOnly" || (battery && status.dc === "importantOnly");
    fix = importantOnly ? IMPORTANT_ONLY_FIX : "To allow it:";
  }
  const note = status.modernStandby ? `This PC uses Modern Standby, where Windows may ignore wake timers. ${MISSED_NOTE}` : null;
  return { kind: "known", summary, rows, allAllowed, fix, note };
}

export interface WakeFixStepsText {
  steps: [string, string, string, string];
  caveat: string;
  collapsed: boolean;
}

export function wakeFixSteps(status: WakeTimerStatus | null | undefined): WakeFixStepsText {
  const summary = describeWakeStatus(status);
  const battery = !!status && status.supported && showsBatteryRow(status);
  return {
    steps: [
      `Click "Open Power Options"`,
      `Expand "Sleep" › "Allow wake timers"`,
      battery ? `Set "On battery" and "Plugged in" to "Enable"` : `Set "Setting" to "Enable"`,
      "Click OK",
    ],
    caveat: `"Important Wake Timers Only" isn't enough. It has to be "Enable".`,
    collapsed: summary.kind === "known" && summary.allAllowed,
  };
}
