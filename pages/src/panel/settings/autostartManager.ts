// AutostartManager: the panel's store for launch at startup. It shows the current state, changes it
// on the user's request and turns it on by itself on the first run. The startup entry is the state;
// the page keeps only whether its first-run decision has been made.

import type { AutostartState } from "../../shared/bridge";
import type { DistributionChannel } from "../../shared/config";
import { isRecord } from "../../shared/decode";
import { ObservableStore } from "../../shared/store";

export const INITIALIZED_KEY = "autostartInitialized";

export interface AutostartDeps {
  channel: DistributionChannel;
  /** The core's `system_info`, read once at start; Linux gets its own words. */
  systemInfo?: () => Promise<unknown>;
  getState: () => Promise<unknown>;
  setEnabled: (enabled: boolean) => Promise<unknown>;
  initialized: () => boolean;
  markInitialized: () => void;
}

const STATES: ReadonlySet<unknown> = new Set<AutostartState>([
  "enabled",
  "disabled",
  "disabledByUser",
  "disabledByPolicy",
  "enabledByPolicy",
  "unavailable",
]);

function isAutostartState(value: unknown): value is AutostartState {
  return STATES.has(value);
}

/** A state the core answered, or null for no answer or one that is not a state at all. */
function decodeState(value: unknown): AutostartState | null {
  return isAutostartState(value) ? value : null;
}

export class AutostartManager extends ObservableStore {
  state: AutostartState | null = null;
  /** Whether the texts speak of a Linux desktop rather than Windows. */
  linux = false;
  busy = false;
  started = false;
  // Counts changes started, so that a refresh that raced with one does not overwrite its result.
  private changes = 0;

  constructor(private readonly deps: AutostartDeps) {
    super();
  }

  get isOn(): boolean {
    return this.state === "enabled" || this.state === "enabledByPolicy";
  }

  get canToggle(): boolean {
    if (this.busy) return false;
    if (this.state === "enabled" || this.state === "disabled") return true;
    return this.state === "disabledByUser" && this.deps.channel === "direct";
  }

  get caption(): string {
    switch (this.state) {
      case "disabledByUser":
        if (this.linux) return "Turned off in your desktop's startup applications. Switch it on here to turn it back on.";
        return this.deps.channel === "store"
          ? "Turned off in Windows. To turn it back on, open Settings → Apps → Startup and switch Chimewell on."
          : "Turned off in Task Manager → Startup apps. Switch it on here to turn it back on.";
      case "disabledByPolicy":
        return "Turned off by your organization. Ask your administrator, or check Settings → Apps → Startup.";
      case "enabledByPolicy":
        return "Kept on by your organization.";
      case "unavailable":
        return "Not available in this build.";
      case null:
        return "Checking…";
      default:
        return this.linux ? "Start Chimewell in the tray when you log in." : "Start Chimewell in the tray when you sign in to Windows.";
    }
  }

  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    this.linux = await this.readLinux();
    this.state = (await this.read()) ?? "unavailable";

    if (!this.deps.initialized() && this.state !== "unavailable") {
      if (this.state === "disabled") {
        console.log("🚀 First run: turning on launch at startup");
        this.state = await this.apply(true);
      }
      // A switch-on that did not take effect leaves the decision open for the next start.
      if (this.state !== "disabled" && this.state !== "unavailable") this.deps.markInitialized();
    }
    this.changed();
  }

  async refresh(): Promise<void> {
    if (!this.started || this.busy) return;
    const changesBefore = this.changes;
    const answer = await this.read();
    if (answer === null || answer === this.state || this.changes !== changesBefore || this.busy) return;
    this.state = answer;
    this.changed();
  }

  async setEnabled(enabled: boolean): Promise<void> {
    if (!this.canToggle) return;
    await this.apply(enabled);
  }

  async apply(enabled: boolean): Promise<AutostartState> {
    const previous = this.state;
    this.changes += 1;
    this.busy = true;
    this.changed();
    try {
      this.state = decodeState(await this.deps.setEnabled(enabled)) ?? "unavailable";
    } catch (error) {
      console.warn("⚠️ Launch at startup update failed", error);
      this.state = (await this.read()) ?? previous;
    }
    this.busy = false;
    this.changed();
    return this.state ?? "unavailable";
  }

  private async readLinux(): Promise<boolean> {
    try {
      const info = await this.deps.systemInfo?.();
      return isRecord(info) && info.platform === "linux";
    } catch {
      return false;
    }
  }

  private async read(): Promise<AutostartState | null> {
    try {
      return decodeState(await this.deps.getState());
    } catch {
      return null;
    }
  }
}
