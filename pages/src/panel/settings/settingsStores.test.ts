import { describe, expect, it } from "vitest";
import type { WakeTimerStatus } from "../../shared/bridge";
import { FakeBridge } from "../testing/fakeBridge";
import { FakeStorage } from "../testing/fakes";
import { APP_SETTINGS_KEY, AppSettingsManager } from "./appSettingsManager";
import { WakeTimerManager, wakeOffText } from "./wakeTimerManager";

const BASE = "Off: your PC isn't woken for reminders. They still appear once it's awake.";

function status(hasBattery: unknown): WakeTimerStatus {
  return { supported: true, ac: "enabled", dc: "disabled", hasBattery, modernStandby: true } as WakeTimerStatus;
}

function setup(stored?: unknown, answer?: () => Promise<WakeTimerStatus | undefined>) {
  const storage = new FakeStorage(stored === undefined ? {} : { [APP_SETTINGS_KEY]: stored });
  const settings = new AppSettingsManager({ storage });
  const bridge = new FakeBridge();
  if (answer) bridge.wakeStatus = answer;
  const wake = new WakeTimerManager({ settings, bridge });
  const sent = () => bridge.named("set_wake_timers_enabled").map((a) => a.enabled);
  return { storage, settings, bridge, wake, sent };
}

describe("AppSettingsManager", () => {
  it.each([
    ["nothing stored", undefined, false, null],
    ["a text where a boolean belongs", { showOverFullScreen: "true", wakePcForReminders: false }, false, false],
    ["both set", { showOverFullScreen: true, wakePcForReminders: true }, true, true],
    ["a stored null choice", { showOverFullScreen: false, wakePcForReminders: null }, false, null],
    ["not an object", "RAW:[true]", false, null],
    ["not JSON", "RAW:{", false, null],
  ])("reads %s", (_, stored, show, wake) => {
    const { settings } = setup(stored);
    expect([settings.showOverFullScreen, settings.wakePcForReminders]).toEqual([show, wake]);
  });

  it("stores both fields on every change and notifies", () => {
    const { settings, storage } = setup();
    let notices = 0;
    settings.subscribe(() => notices++);
    settings.setShowOverFullScreen(true);
    expect(storage.loadJSON(APP_SETTINGS_KEY)).toEqual({ showOverFullScreen: true, wakePcForReminders: null });
    settings.setWakePcForReminders(false);
    expect(storage.loadJSON(APP_SETTINGS_KEY)).toEqual({ showOverFullScreen: true, wakePcForReminders: false });
    expect(notices).toBe(2);
  });
});

describe("WakeTimerManager", () => {
  it.each([
    ["no battery", async () => status(false), true, BASE],
    ["a battery", async () => status(true), false, `${BASE} Off by default on battery-powered PCs.`],
    ["a failed status", () => Promise.reject(new Error("x")), false, `${BASE} Couldn't tell if this PC has a battery, so waking is off by default.`],
    ["no answer (outside the shell)", async () => undefined, false, `${BASE} Couldn't tell if this PC has a battery, so waking is off by default.`],
    ["a battery flag that is not a boolean", async () => status("yes"), false, `${BASE} Couldn't tell if this PC has a battery, so waking is off by default.`],
  ])("without a choice and %s: default and caption", async (_, answer, enabled, caption) => {
    const { wake, sent } = setup(undefined, answer);
    expect(sent()).toEqual([]);
    await wake.start();
    expect(wake.checked).toBe(true);
    expect(wake.enabled).toBe(enabled);
    expect(sent()).toEqual([enabled]);
    expect(wake.wakeOffText()).toBe(caption);
  });

  it("follows the stored choice over the battery rule", async () => {
    const { wake, sent } = setup({ showOverFullScreen: false, wakePcForReminders: false }, async () => status(false));
    await wake.start();
    expect(wake.enabled).toBe(false);
    expect(sent()).toEqual([false]);
    expect(wake.wakeOffText()).toBe(BASE);
    wake.setEnabled(true);
    expect(sent()).toEqual([false, true]);
  });

  it("sends the unchanged value again when another setting changes, and starts once", async () => {
    const { wake, settings, bridge, sent } = setup(undefined, async () => status(false));
    await wake.start();
    await wake.start();
    settings.setShowOverFullScreen(true);
    expect(sent()).toEqual([true, true]);
    expect(bridge.named("wake_timer_status")).toHaveLength(1);
  });

  it("ignores a failed send", async () => {
    const { wake, bridge, sent } = setup(undefined, async () => status(false));
    bridge.setWakeResult = () => Promise.reject(new Error("denied"));
    await wake.start();
    wake.setEnabled(false);
    expect(sent()).toEqual([true, false]);
  });

  it("captions before the status is known with the base text", () => {
    expect(wakeOffText(null, null, false)).toBe(BASE);
  });
});
