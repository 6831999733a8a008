import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CHECK_INTERVAL_MS,
  FIRST_CHECK_DELAY_MS,
  TICK_MS,
  UpdateManager,
  updateBannerText,
  updateToastText,
  type UpdateDeps,
  type UpdateStatus,
} from "./updateManager";

type Answer = unknown | Error;

/** A panel page's worth of outside world: the core's answers, the notices sent, the stored version. */
class World {
  answers: Answer[] = [];
  installAnswer: Answer = null;
  checks = 0;
  installs = 0;
  toasts: { title: string; body: string }[] = [];
  storedVersion: unknown = null;
  trayHandler: (() => void) | null = null;
  toastFails = false;

  deps(enabled = true): UpdateDeps {
    return {
      enabled,
      check: async () => {
        this.checks += 1;
        const answer = this.answers.length > 1 ? this.answers.shift() : this.answers[0];
        if (answer instanceof Error) throw answer;
        return answer;
      },
      install: async () => {
        this.installs += 1;
        if (this.installAnswer instanceof Error) throw this.installAnswer;
        return this.installAnswer;
      },
      toast: async (title, body) => {
        if (this.toastFails) throw new Error("no notification server");
        this.toasts.push({ title, body });
      },
      onCheckRequested: async (handler) => {
        this.trayHandler = handler;
        return () => {
          this.trayHandler = null;
        };
      },
      setTimeout: (callback, ms) => setTimeout(callback, ms),
      setInterval: (callback, ms) => setInterval(callback, ms),
      now: () => Date.now(),
      notifiedVersion: () => this.storedVersion,
      setNotifiedVersion: (version) => {
        this.storedVersion = version;
      },
    };
  }

  /** The user picks "Check for Updates…" in the tray. */
  async trayCheck(): Promise<void> {
    this.trayHandler?.();
    await vi.advanceTimersByTimeAsync(0);
  }
}

const available = (version: string, notes: string | null = null) => ({ status: "available", version, notes });
const UP_TO_DATE = { status: "upToDate" };

async function started(world: World, enabled = true): Promise<UpdateManager> {
  const store = new UpdateManager(world.deps(enabled));
  await store.start();
  return store;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-14T09:00:00Z"));
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("UpdateManager schedule", () => {
  it("never checks in the store channel, not even on the tray's request", async () => {
    const world = new World();
    world.answers = [available("0.2.0")];
    const store = await started(world, false);
    await world.trayCheck();
    await vi.advanceTimersByTimeAsync(3 * CHECK_INTERVAL_MS);
    expect(world.checks).toBe(0);
    expect(store.started).toBe(false);
    expect(store.showsBanner).toBe(false);
  });

  it("checks a minute after start, then on the hourly tick once a day has passed", async () => {
    const world = new World();
    world.answers = [UP_TO_DATE];
    const store = await started(world);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS - 1);
    expect(world.checks).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(world.checks).toBe(1);
    expect(store.lastCheck).toBe(Date.now());

    // 23 more ticks are within the day; the 24th tick (at 24 h) is 23 h 59 min after the check.
    await vi.advanceTimersByTimeAsync(24 * TICK_MS - FIRST_CHECK_DELAY_MS);
    expect(world.checks).toBe(1);
    await vi.advanceTimersByTimeAsync(TICK_MS);
    expect(world.checks).toBe(2);
  });

  it("starts only once", async () => {
    const world = new World();
    world.answers = [UP_TO_DATE];
    const store = await started(world);
    await store.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    expect(world.checks).toBe(1);
  });

  it("a failed automatic check keeps the last check time, so the next tick checks again", async () => {
    const world = new World();
    world.answers = [new Error("offline"), UP_TO_DATE];
    const store = await started(world);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    expect(store.status).toBe("error");
    expect(store.lastCheck).toBeNull();
    expect(store.showsBanner).toBe(false); // silent: the user did not ask
    expect(console.warn).toHaveBeenCalledWith("⚠️ Update check failed", expect.any(Error));
    await vi.advanceTimersByTimeAsync(TICK_MS - FIRST_CHECK_DELAY_MS);
    expect(world.checks).toBe(2);
    expect(store.status).toBe("upToDate");
  });
});

describe("UpdateManager announcements and banner", () => {
  it("announces a version once, across restarts, and shows it again after each start", async () => {
    const world = new World();
    world.answers = [available("0.2.0", "Faster sync")];
    const first = await started(world);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    expect(first.status).toBe("available");
    expect(first.notes).toBe("Faster sync");
    expect(first.showsBanner).toBe(true);
    expect(world.toasts).toEqual([updateToastText("0.2.0")]);
    expect(world.storedVersion).toBe("0.2.0");

    // The program restarts: a new page with the same storage.
    const second = await started(world);
    expect(second.showsBanner).toBe(false);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    expect(second.showsBanner).toBe(true);
    expect(world.toasts).toHaveLength(1);
  });

  it("keeps a dismissed banner hidden for the same version and brings it back for a newer one", async () => {
    const world = new World();
    world.answers = [available("0.2.0")];
    const store = await started(world);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    store.dismiss();
    expect(store.showsBanner).toBe(false);

    // The first tick a full day after the check at 60 s comes at 25 h.
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS + TICK_MS);
    expect(world.checks).toBe(2);
    expect(store.status).toBe("available");
    expect(store.showsBanner).toBe(false);

    world.answers = [available("0.2.1")];
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(store.availableVersion).toBe("0.2.1");
    expect(store.showsBanner).toBe(true);
    expect(world.toasts.map((t) => t.title)).toEqual(["Chimewell 0.2.0 is available", "Chimewell 0.2.1 is available"]);
  });

  it("records the version before the notice, so a failed notice is not retried", async () => {
    const world = new World();
    world.toastFails = true;
    world.answers = [available("0.2.0")];
    const store = await started(world);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    expect(store.status).toBe("available");
    expect(world.storedVersion).toBe("0.2.0");
    world.toastFails = false;
    await world.trayCheck();
    expect(world.toasts).toEqual([]);
  });

  it("shows a manual up-to-date answer and not an automatic one", async () => {
    const world = new World();
    world.answers = [UP_TO_DATE];
    const store = await started(world);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    expect(store.showsBanner).toBe(false);
    await world.trayCheck();
    expect(store.manual).toBe(true);
    expect(store.showsBanner).toBe(true);
    expect(updateBannerText(store.status, store.availableVersion, store.installFailed, "0.1.1")).toBe(
      "You're up to date (Chimewell 0.1.1).",
    );
  });

  it("shows a manual failure, and keeps a known update through a failed automatic check", async () => {
    const world = new World();
    world.answers = [new Error("offline")];
    const store = await started(world);
    await world.trayCheck();
    expect(store.status).toBe("error");
    expect(store.showsBanner).toBe(true);
    expect(updateBannerText(store.status, null, store.installFailed, "0.1.1")).toBe(
      "Couldn't check for updates. Check your connection and try again.",
    );

    world.answers = [available("0.2.0"), new Error("offline")];
    await world.trayCheck();
    expect(store.status).toBe("available");
    // The automatic checks at 60 s and at 24 h both fail; the update found stays offered.
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(world.checks).toBe(4);
    expect(store.status).toBe("available");
    expect(store.showsBanner).toBe(true);
  });

  it("shows a failed manual check even while an update is known, and offers the update again after", async () => {
    const world = new World();
    world.answers = [available("0.2.0")];
    const store = await started(world);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    expect(store.status).toBe("available");

    // The user asked, so the failure is what the banner says; the update is not installable meanwhile.
    world.answers = [new Error("offline")];
    await world.trayCheck();
    expect(store.status).toBe("error");
    expect(store.showsBanner).toBe(true);
    expect(updateBannerText(store.status, store.availableVersion, store.installFailed, "0.1.1")).toBe(
      "Couldn't check for updates. Check your connection and try again.",
    );
    await store.install();
    expect(world.installs).toBe(0);

    world.answers = [available("0.2.0")];
    await world.trayCheck();
    expect(store.status).toBe("available");
    expect(world.toasts).toHaveLength(1);
  });

  it("treats 'unavailable' and no answer as final until the page reloads", async () => {
    for (const answer of [{ status: "unavailable" }, undefined]) {
      const world = new World();
      world.answers = [answer];
      const store = await started(world);
      await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
      expect(store.status).toBe("unavailable");
      await world.trayCheck();
      await vi.advanceTimersByTimeAsync(3 * CHECK_INTERVAL_MS);
      expect(world.checks).toBe(1);
      expect(store.showsBanner).toBe(false);
      vi.clearAllTimers();
    }
  });

  it("drops a tray request while a check is running", async () => {
    const world = new World();
    let release: (value: unknown) => void = () => {};
    const store = new UpdateManager({
      ...world.deps(),
      check: () => {
        world.checks += 1;
        return new Promise((resolve) => (release = resolve));
      },
    });
    await store.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    expect(store.status).toBe("checking");
    await world.trayCheck();
    expect(world.checks).toBe(1);
    release(UP_TO_DATE);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.status).toBe("upToDate");
    expect(store.manual).toBe(false);
  });

  it("refuses an answer it cannot read, as a failed check", async () => {
    const world = new World();
    world.answers = [{ status: "available" }];
    const store = await started(world);
    await world.trayCheck();
    expect(store.status).toBe("error");
  });
});

describe("UpdateManager install", () => {
  it("installs only an available update and shows a failure on the banner", async () => {
    const world = new World();
    world.answers = [available("0.2.0")];
    world.installAnswer = new Error("Download request failed with status: 404");
    const store = await started(world);
    await store.install();
    expect(world.installs).toBe(0);

    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    store.dismiss();
    const seen: UpdateStatus[] = [];
    store.subscribe(() => seen.push(store.status));
    await store.install();
    expect(seen).toEqual(["installing", "error"]);
    expect(world.installs).toBe(1);
    expect(store.installFailed).toBe(true);
    expect(store.manual).toBe(true);
    expect(console.error).toHaveBeenCalledWith("❌ Update install failed", expect.any(Error));
    // The banner was dismissed before; the failure still shows because the user acted.
    store.dismissed = false;
    expect(store.showsBanner).toBe(true);
    expect(updateBannerText(store.status, "0.2.0", store.installFailed, "0.1.1", "chimewell.example")).toBe(
      "Couldn't install the update. Try again later or download it from chimewell.example.",
    );

    // The next check clears the failure mark.
    await world.trayCheck();
    expect(store.installFailed).toBe(false);
  });

  it("stays installing while the core restarts the program", async () => {
    const world = new World();
    world.answers = [available("0.2.0")];
    const store = await started(world);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    await store.install();
    expect(store.status).toBe("installing");
    expect(store.showsBanner).toBe(true);
    await world.trayCheck();
    expect(world.checks).toBe(1);
  });
});

describe("updateBannerText", () => {
  it.each([
    ["checking", null, false, "Checking for updates…"],
    ["upToDate", null, false, "You're up to date (Chimewell 0.1.1)."],
    ["error", "0.2.0", true, "Couldn't install the update. Try again later or download it from chimewell.example."],
    ["error", null, false, "Couldn't check for updates. Check your connection and try again."],
    ["installing", "0.2.0", false, "Installing Chimewell 0.2.0… It restarts when done."],
    ["available", "0.2.0", false, "Chimewell 0.2.0 is available."],
  ] as const)("%s (%s, install failed %s)", (status, version, failed, want) => {
    expect(updateBannerText(status, version, failed, "0.1.1", "chimewell.example")).toBe(want);
  });

  it("builds the notice", () => {
    expect(updateToastText("0.2.0")).toEqual({
      title: "Chimewell 0.2.0 is available",
      body: "Click the Chimewell bell on the taskbar to install it. It may be under the ^ (Show hidden icons) arrow.",
    });
  });
});
