// The settings view's texts and decisions that do not need a page: lead-time chips, durations, the
// reading of the power plan, the wake fix steps and the feedback mail link.

import type { PowerSchemeValue, SystemInfo, WakeAlarm, WakeTimerStatus } from "../../../shared/bridge";
import { APP_VERSION } from "../../../shared/config";
import { isRecord } from "../../../shared/decode";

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

// ---- Feedback mail -------------------------------------------------------------------------------

const UNRESERVED = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
export const RECIPIENT_SET: ReadonlySet<string> = new Set(UNRESERVED + "!$&'()*+,;=:/@");
export const QUERY_SET: ReadonlySet<string> = new Set(UNRESERVED + "!$'()*+,;:/?@");

const utf8 = new TextEncoder();

/** Percent-encodes every code point outside `allowed` as its UTF-8 bytes; a lone surrogate as U+FFFD. */
export function percentEncode(text: string, allowed: ReadonlySet<string>): string {
  let out = "";
  for (const char of text) {
    if (allowed.has(char)) {
      out += char;
      continue;
    }
    const code = char.codePointAt(0) ?? 0xfffd;
    const safe = code >= 0xd800 && code <= 0xdfff ? "\ufffd" : char;
    for (const byte of utf8.encode(safe)) out += `%${byte.toString(16).toUpperCase().padStart(2, "0")}`;
  }
  return out;
}

export interface FeedbackMail {
  recipient: string;
  appVersion: string;
  buildNumber: string;
  osVersion: string;
  osLabel?: string;
}

export function mailtoURL(mail: FeedbackMail): string | null {
  if (mail.recipient === "" || mail.recipient.startsWith("//")) return null;
  const subject = `Chimewell Feedback (v${mail.appVersion} #${mail.buildNumber})`;
  const body = [
    "",
    "",
    "---",
    `App: Chimewell ${mail.appVersion} (${mail.buildNumber})`,
    `${mail.osLabel ?? "Windows"}: ${mail.osVersion}`,
  ].join("\n");
  return (
    `mailto:${percentEncode(mail.recipient, RECIPIENT_SET)}` +
    `?subject=${percentEncode(subject, QUERY_SET)}` +
    `&body=${percentEncode(body, QUERY_SET)}`
  );
}

/** What `windowsVersionLabel` reads of the web view; `navigator` has this shape. */
export interface UserAgentSource {
  userAgent: string;
  userAgentData?: { getHighEntropyValues(hints: string[]): Promise<{ platformVersion?: unknown }> };
}

export async function windowsVersionLabel(source: UserAgentSource): Promise<string> {
  let platformVersion: string | null = null;
  try {
    const values = await source.userAgentData?.getHighEntropyValues(["platformVersion"]);
    if (typeof values?.platformVersion === "string") platformVersion = values.platformVersion;
  } catch {
    platformVersion = null;
  }
  const leading = platformVersion === null ? null : /^\d+/.exec(platformVersion);
  const major = leading ? Number(leading[0]) : Number.NaN;
  if (major >= 13) return `Windows 11 (${platformVersion})`;
  if (major >= 1) return `Windows 10 (${platformVersion})`;
  return /Windows NT [\d.]+/.exec(source.userAgent)?.[0] ?? "Unknown";
}

export interface FeedbackDeps {
  recipient: string | null;
  userAgent: UserAgentSource;
  openExternal: (url: string) => Promise<unknown>;
  /** The core's `system_info`; outside the shell, or on failure, the web view's reading of Windows. */
  systemInfo?: () => Promise<unknown>;
}

function decodeSystemInfo(value: unknown): SystemInfo | null {
  if (!isRecord(value)) return null;
  const { platform, osName, osVersion } = value;
  if ((platform !== "linux" && platform !== "windows") || typeof osName !== "string" || typeof osVersion !== "string") return null;
  return { platform, osName, osVersion };
}

/** The mail's system line: label and text. Linux names the distribution and the kernel. */
export async function feedbackSystemLine(
  deps: Pick<FeedbackDeps, "userAgent" | "systemInfo">,
): Promise<{ osLabel: string; osVersion: string }> {
  let info: SystemInfo | null = null;
  try {
    info = decodeSystemInfo(await deps.systemInfo?.());
  } catch {
    info = null;
  }
  if (info?.platform === "linux") {
    return { osLabel: "Linux", osVersion: info.osVersion ? `${info.osName} (kernel ${info.osVersion})` : info.osName };
  }
  return { osLabel: "Windows", osVersion: await windowsVersionLabel(deps.userAgent) };
}

/** Opens a feedback mail in the user's mail program; without a usable address nothing opens. */
export async function sendFeedback(deps: FeedbackDeps): Promise<void> {
  const url = mailtoURL({
    recipient: deps.recipient ?? "",
    appVersion: APP_VERSION,
    buildNumber: APP_VERSION,
    ...(await feedbackSystemLine(deps)),
  });
  if (url !== null) await deps.openExternal(url);
}
