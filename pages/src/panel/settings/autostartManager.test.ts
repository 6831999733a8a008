import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AutostartState } from "../../shared/bridge";
import type { DistributionChannel } from "../../shared/config";
import { MemoryStorage, loadJSON, saveJSON, storageArea, useStorageArea } from "../../shared/storage";
import { AutostartManager, INITIALIZED_KEY } from "./autostartManager";

/**
 * The core's launch-at-startup commands over one startup entry: `entry` is what `autostart_state`
 * reads, and a switch moves it unless `setFails` says why it cannot.
 */
class Core {
  entry: AutostartState = "disabled";
  stateFails = false;
  setFails: string | null = null;
  setAnswer: unknown = "use entry";
  sets: boolean[] = [];

  async getState(): Promise<unknown> {
    if (this.stateFails) throw new Error("job failed");
    return this.entry;
  }

  async setEnabled(enabled: boolean): Promise<unknown> {
    this.sets.push(enabled);
    if (this.setFails !== null) throw new Error(this.setFails);
    this.entry = enabled ? "enabled" : "disabled";
    return this.setAnswer === "use entry" ? this.entry : this.setAnswer;
  }
}

function store(core: Core, channel: DistributionChannel = "direct", systemInfo?: () => Promise<unknown>): AutostartManager {
  return new AutostartManager({
    channel,
    systemInfo,
    getState: () => core.getState(),
    setEnabled: (enabled) => core.setEnabled(enabled),
    initialized: () => loadJSON(INITIALIZED_KEY) === true,
    markInitialized: () => saveJSON(INITIALIZED_KEY, true),
  });
}

const previousArea = storageArea();
beforeEach(() => {
  useStorageArea(new MemoryStorage());
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  useStorageArea(previousArea);
  vi.restoreAllMocks();
});

describe("AutostartManager first run", () => {
  it("turns launch at startup on when the entry is absent and records the decision", async () => {
    const core = new Core();
    const manager = store(core);
    await manager.start();
    expect(core.sets).toEqual([true]);
    expect(manager.state).toBe("enabled");
    expect(manager.isOn).toBe(true);
    expect(console.log).toHaveBeenCalledWith("🚀 First run: turning on launch at startup");
    expect(storageArea().getItem(INITIALIZED_KEY)).toBe("true");

    // The next start leaves the user's choice alone.
    core.entry = "disabled";
    const again = store(core);
    await again.start();
    expect(core.sets).toEqual([true]);
    expect(again.state).toBe("disabled");
  });

  it.each(["enabled", "disabledByUser", "disabledByPolicy", "enabledByPolicy"] as const)(
    "only records the decision when the first run finds %s",
    async (found) => {
      const core = new Core();
      core.entry = found;
      const manager = store(core);
      await manager.start();
      expect(core.sets).toEqual([]);
      expect(manager.state).toBe(found);
      expect(loadJSON(INITIALIZED_KEY)).toBe(true);
    },
  );

  it("leaves the decision open when the switch-on fails, and tries again on the next start", async () => {
    const core = new Core();
    core.setFails = "mkdir /home/u/.config/autostart failed: Read-only file system";
    const manager = store(core);
    await manager.start();
    expect(manager.state).toBe("disabled");
    expect(manager.busy).toBe(false);
    expect(console.warn).toHaveBeenCalledWith("⚠️ Launch at startup update failed", expect.any(Error));
    expect(loadJSON(INITIALIZED_KEY)).toBeNull();

    core.setFails = null;
    const next = store(core);
    await next.start();
    expect(core.sets).toEqual([true, true]);
    expect(next.state).toBe("enabled");
    expect(loadJSON(INITIALIZED_KEY)).toBe(true);
  });

  it("makes no decision when the state cannot be read", async () => {
    for (const setUp of [(core: Core) => (core.stateFails = true), (core: Core) => (core.entry = undefined as never)]) {
      const core = new Core();
      setUp(core);
      const manager = store(core);
      await manager.start();
      expect(manager.state).toBe("unavailable");
      expect(manager.caption).toBe("Not available in this build.");
      expect(manager.canToggle).toBe(false);
      expect(core.sets).toEqual([]);
      expect(loadJSON(INITIALIZED_KEY)).toBeNull();
    }
  });

  it("starts only once and tells its views once it knows the state", async () => {
    const core = new Core();
    core.entry = "enabled";
    const manager = store(core);
    let changes = 0;
    manager.subscribe(() => (changes += 1));
    expect(manager.caption).toBe("Checking…");
    expect(manager.canToggle).toBe(false);
    await Promise.all([manager.start(), manager.start()]);
    expect(changes).toBe(1);
  });
});

describe("AutostartManager switch", () => {
  it("shows the switch as busy while a change is in flight", async () => {
    saveJSON(INITIALIZED_KEY, true);
    const core = new Core();
    const manager = store(core);
    await manager.start();
    const seen: [boolean, boolean][] = [];
    manager.subscribe(() => seen.push([manager.busy, manager.canToggle]));
    await manager.setEnabled(true);
    expect(seen).toEqual([
      [true, false],
      [false, true],
    ]);
    expect(manager.state).toBe("enabled");
  });

  it("re-reads the state after a failed switch, or keeps the old one when that fails too", async () => {
    saveJSON(INITIALIZED_KEY, true);
    const core = new Core();
    core.entry = "enabled";
    const manager = store(core);
    await manager.start();

    core.setFails = "unlink failed: Permission denied";
    await manager.setEnabled(false);
    expect(manager.state).toBe("enabled");

    core.entry = "disabledByUser";
    await manager.setEnabled(false);
    expect(manager.state).toBe("disabledByUser");

    core.stateFails = true;
    await manager.setEnabled(true);
    expect(manager.state).toBe("disabledByUser");
    expect(manager.busy).toBe(false);
  });

  it("counts a switch that answers nothing as unavailable", async () => {
    saveJSON(INITIALIZED_KEY, true);
    const core = new Core();
    core.setAnswer = undefined;
    const manager = store(core);
    await manager.start();
    expect(await manager.apply(true)).toBe("unavailable");
    expect(manager.canToggle).toBe(false);
  });

  it.each([
    ["enabled", "direct", true, "Start Chimewell in the tray when you sign in to Windows."],
    ["disabled", "store", true, "Start Chimewell in the tray when you sign in to Windows."],
    ["disabledByUser", "direct", true, "Turned off in Task Manager → Startup apps. Switch it on here to turn it back on."],
    [
      "disabledByUser",
      "store",
      false,
      "Turned off in Windows. To turn it back on, open Settings → Apps → Startup and switch Chimewell on.",
    ],
    ["disabledByPolicy", "direct", false, "Turned off by your organization. Ask your administrator, or check Settings → Apps → Startup."],
    ["enabledByPolicy", "direct", false, "Kept on by your organization."],
    ["unavailable", "direct", false, "Not available in this build."],
  ] as const)("%s in the %s channel: toggle %s", async (state, channel, toggles, caption) => {
    saveJSON(INITIALIZED_KEY, true);
    const core = new Core();
    core.entry = state;
    const manager = store(core, channel);
    await manager.start();
    expect(manager.canToggle).toBe(toggles);
    expect(manager.caption).toBe(caption);
    expect(manager.isOn).toBe(state === "enabled" || state === "enabledByPolicy");

    // A switch that cannot be used does nothing.
    await manager.setEnabled(!manager.isOn);
    expect(core.sets).toEqual(toggles ? [!(state === "enabled")] : []);
  });
});

describe("AutostartManager on Linux", () => {
  it.each([
    [
      "enabled",
      { platform: "linux", osName: "Debian GNU/Linux 12 (bookworm)", osVersion: "6.1.0" },
      "Start Chimewell in the tray when you log in.",
    ],
    ["disabled", { platform: "linux", osName: "Fedora Linux 40", osVersion: "6.8.5" }, "Start Chimewell in the tray when you log in."],
    [
      "disabledByUser",
      { platform: "linux", osName: "Fedora Linux 40", osVersion: "6.8.5" },
      "Turned off in your desktop's startup applications. Switch it on here to turn it back on.",
    ],
    // No answer, or one that is not a system at all, keeps the Windows words.
    ["enabled", null, "Start Chimewell in the tray when you sign in to Windows."],
    ["enabled", { platform: "plan9" }, "Start Chimewell in the tray when you sign in to Windows."],
  ] as const)("%s with %j reads the platform's words", async (state, info, caption) => {
    saveJSON(INITIALIZED_KEY, true);
    const core = new Core();
    core.entry = state;
    const manager = store(core, "direct", () => Promise.resolve(info));
    await manager.start();
    expect(manager.caption).toBe(caption);
  });

  it("keeps the Windows words when the core cannot say", async () => {
    saveJSON(INITIALIZED_KEY, true);
    const manager = store(new Core(), "direct", () => Promise.reject(new Error("Command system_info not found")));
    await manager.start();
    expect(manager.caption).toBe("Start Chimewell in the tray when you sign in to Windows.");
  });
});

describe("AutostartManager refresh", () => {
  it("takes a changed state, and ignores failures and unchanged answers", async () => {
    saveJSON(INITIALIZED_KEY, true);
    const core = new Core();
    core.entry = "enabled";
    const manager = store(core);
    await manager.refresh(); // not started: nothing
    expect(manager.state).toBeNull();
    await manager.start();

    let changes = 0;
    manager.subscribe(() => (changes += 1));
    await manager.refresh();
    expect(changes).toBe(0);

    core.entry = "disabledByUser";
    await manager.refresh();
    expect(manager.state).toBe("disabledByUser");
    expect(changes).toBe(1);

    core.stateFails = true;
    await manager.refresh();
    expect(manager.state).toBe("disabledByUser");
  });

  it("does not overwrite a change that started while it was reading", async () => {
    saveJSON(INITIALIZED_KEY, true);
    const core = new Core();
    const manager = store(core);
    await manager.start();
    let answerRead: (value: unknown) => void = () => {};
    core.getState = () => new Promise((resolve) => (answerRead = resolve));
    const refreshing = manager.refresh();
    const switching = manager.setEnabled(true);
    answerRead("disabledByUser");
    await Promise.all([refreshing, switching]);
    expect(manager.state).toBe("enabled");
  });
});
