// UpdateManager: the panel's store for self-update. It checks a minute after the panel starts and
// then at most once a day, checks at once when the tray asks, announces each version once (across
// restarts) with a notice, and holds what the update banner shows. Checking, downloading, verifying
// and installing are the core's (`update_check`, `update_install`).

import type { Unlisten } from "../../shared/bridge";
import { APP_VERSION, websiteUrl } from "../../shared/config";
import { PRODUCT_NAME } from "../../shared/product";
import { ObservableStore } from "../../shared/store";
import { isRecord } from "../../shared/decode";

export const FIRST_CHECK_DELAY_MS = 60_000;
export const TICK_MS = 3_600_000;
export const CHECK_INTERVAL_MS = 86_400_000;
export const NOTIFIED_VERSION_KEY = "updateNotifiedVersion";

export type UpdateStatus = "idle" | "checking" | "available" | "upToDate" | "unavailable" | "installing" | "error";

/** What `update_check` answers; the core sends null notes when the release has none. */
export type CheckAnswer =
  { status: "available"; version: string; notes: string | null } | { status: "upToDate" } | { status: "unavailable" };

export interface UpdateDeps {
  /** Self-update is offered in the "direct" channel only. */
  enabled: boolean;
  check: () => Promise<unknown>;
  install: () => Promise<unknown>;
  toast: (title: string, body: string) => Promise<void>;
  onCheckRequested: (handler: () => void) => Promise<Unlisten>;
  setTimeout: (callback: () => void, ms: number) => unknown;
  setInterval: (callback: () => void, ms: number) => unknown;
  now: () => number;
  notifiedVersion: () => unknown;
  setNotifiedVersion: (version: string) => void;
}

/** The domain of the product's web site, named in the install-failure text. */
export function siteDomain(url: string | null): string | null {
  if (url === null) return null;
  try {
    return new URL(url).hostname || null;
  } catch {
    return null;
  }
}

const BUILD_SITE = siteDomain(websiteUrl);

export function updateBannerText(
  status: UpdateStatus,
  availableVersion: string | null,
  installFailed: boolean,
  runningVersion: string,
  site: string | null = BUILD_SITE,
): string {
  switch (status) {
    case "checking":
      return "Checking for updates…";
    case "upToDate":
      return `You're up to date (${PRODUCT_NAME} ${runningVersion}).`;
    case "error":
      return installFailed
        ? `Couldn't install the update. Try again later or download it from ${site ?? `the ${PRODUCT_NAME} web site`}.`
        : "Couldn't check for updates. Check your connection and try again.";
    case "installing":
      return `Installing ${PRODUCT_NAME} ${availableVersion ?? ""}… It restarts when done.`;
    default:
      return `${PRODUCT_NAME} ${availableVersion ?? ""} is available.`;
  }
}

export function updateToastText(version: string): { title: string; body: string } {
  return {
    title: `${PRODUCT_NAME} ${version} is available`,
    body: `Click the ${PRODUCT_NAME} bell on the taskbar to install it. It may be under the ^ (Show hidden icons) arrow.`,
  };
}

/** Reads the core's answer; no answer at all (outside the shell) counts as "unavailable". */
export function decodeCheckAnswer(value: unknown): CheckAnswer {
  if (value === undefined || value === null) return { status: "unavailable" };
  if (isRecord(value)) {
    if (value.status === "available" && typeof value.version === "string" && value.version !== "") {
      const notes = typeof value.notes === "string" ? value.notes : null;
      return { status: "available", version: value.version, notes };
    }
    if (value.status === "upToDate" || value.status === "unavailable") return { status: value.status };
  }
  throw new Error(`unexpected update_check answer ${JSON.stringify(value)}`);
}

export class UpdateManager extends ObservableStore {
  status: UpdateStatus = "idle";
  availableVersion: string | null = null;
  notes: string | null = null;
  manual = false;
  dismissed = false;
  installFailed = false;
  lastCheck: number | null = null;
  started = false;

  constructor(private readonly deps: UpdateDeps) {
    super();
  }

  get showsBanner(): boolean {
    if (this.dismissed) return false;
    if (this.status === "available" || this.status === "installing") return true;
    return this.manual && (this.status === "checking" || this.status === "upToDate" || this.status === "error");
  }

  async start(): Promise<void> {
    if (this.started || !this.deps.enabled) return;
    this.started = true;
    await this.deps.onCheckRequested(() => void this.check(true));
    this.deps.setTimeout(() => void this.check(false), FIRST_CHECK_DELAY_MS);
    this.deps.setInterval(() => {
      if (this.lastCheck === null || this.deps.now() - this.lastCheck >= CHECK_INTERVAL_MS) void this.check(false);
    }, TICK_MS);
  }

  async check(manual: boolean): Promise<void> {
    // After "unavailable" (no update key in this build) nothing checks again until the page reloads.
    if (this.status === "checking" || this.status === "installing" || this.status === "unavailable") return;
    this.manual = manual;
    this.installFailed = false;
    if (manual) this.dismissed = false;
    const before = this.status;
    this.status = "checking";
    this.changed();

    try {
      const answer = decodeCheckAnswer(await this.deps.check());
      if (answer.status === "available") {
        const versionChanged = answer.version !== this.availableVersion;
        this.status = "available";
        this.availableVersion = answer.version;
        this.notes = answer.notes;
        // A dismissed banner comes back for a newer version, not for the same one.
        if (versionChanged && !manual) this.dismissed = false;
        this.announce(answer.version);
      } else {
        this.status = answer.status;
      }
      this.lastCheck = this.deps.now();
    } catch (error) {
      console.warn("⚠️ Update check failed", error);
      // A failed hourly check keeps an update already found on the banner. The last check time
      // stays, so the next tick checks again.
      this.status = !manual && before === "available" ? "available" : "error";
    }
    this.changed();
  }

  async install(): Promise<void> {
    if (this.status !== "available") return;
    this.status = "installing";
    this.changed();
    try {
      // On success the program restarts and this page ends with it.
      await this.deps.install();
    } catch (error) {
      console.error("❌ Update install failed", error);
      this.status = "error";
      this.installFailed = true;
      this.manual = true;
      this.changed();
    }
  }

  dismiss(): void {
    this.dismissed = true;
    this.changed();
  }

  // Each version is announced once, across restarts: it is recorded before the notice is sent, so
  // a notice that fails is not retried.
  private announce(version: string): void {
    if (this.deps.notifiedVersion() === version) return;
    this.deps.setNotifiedVersion(version);
    const { title, body } = updateToastText(version);
    try {
      this.deps.toast(title, body).catch(() => {});
    } catch {
      // The notice is a courtesy; the banner still shows the update.
    }
  }
}

/** The running version the banner names. */
export const RUNNING_VERSION = APP_VERSION;
