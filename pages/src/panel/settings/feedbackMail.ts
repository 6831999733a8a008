// The feedback mail: the mailto link with the program's version and the system it runs on, and
// opening it in the user's mail program. The system store sends it for the Settings tab's link.

import type { SystemInfo } from "../../shared/bridge";
import { APP_VERSION } from "../../shared/config";
import { isRecord } from "../../shared/decode";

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
