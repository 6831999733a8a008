import { describe, expect, it } from "vitest";
import { decodeWakeTimerStatus, type SystemBridge, SystemStore } from "./systemStore";

describe("the power plan's reading", () => {
  it.each<[string, unknown, unknown]>([
    [
      "a Windows plan",
      { supported: true, ac: "enabled", dc: "importantOnly", hasBattery: true, modernStandby: false },
      { supported: true, ac: "enabled", dc: "importantOnly", hasBattery: true, modernStandby: false },
    ],
    [
      "a Linux wake alarm",
      { supported: true, ac: null, dc: null, hasBattery: false, modernStandby: false, wakeAlarm: { armable: false, reason: "permission", error: null, program: "/usr/bin/chimewell" } },
      { supported: true, ac: null, dc: null, hasBattery: false, modernStandby: false, wakeAlarm: { armable: false, reason: "permission", error: null, program: "/usr/bin/chimewell" } },
    ],
    // A value the page does not know still shows a row, as "Unknown".
    ["an unknown plan value", { supported: true, ac: "sometimes", dc: null }, { supported: true, ac: "unknown", dc: null, hasBattery: false, modernStandby: false }],
    ["no word on support", { ac: "enabled" }, null],
    ["no answer", undefined, null],
  ])("%s", (_name, answer, want) => {
    expect(decodeWakeTimerStatus(answer)).toEqual(want);
  });
});

/** A bridge whose answers the test releases one by one. */
function scripted() {
  const answers: ((value: unknown) => void)[] = [];
  const shown = new Set<(payload: unknown) => void>();
  let registered: (stop: () => void) => void = () => undefined;
  const bridge: SystemBridge = {
    playSound: () => Promise.resolve(true),
    openPowerSettings: () => Promise.resolve(null),
    openExternal: () => Promise.resolve(),
    wakeTimerStatus: () => new Promise((resolve) => answers.push(resolve)),
    onPanelShown: (handler) =>
      new Promise((resolve) => {
        shown.add(handler);
        registered = resolve;
      }),
  };
  const store = new SystemStore({ bridge, feedbackEmail: null, websiteUrl: null, userAgent: { userAgent: "" } });
  return {
    store,
    answers,
    shown,
    register: () => registered(() => shown.clear()),
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const PLAN = { supported: true, ac: "enabled", dc: null, hasBattery: false, modernStandby: false };

describe("SystemStore watching the power plan", () => {
  it("reads at once and again at every showing of the panel", async () => {
    const { store, answers, shown, register } = scripted();
    const stop = store.watchPowerPlan();
    register();
    expect(store.powerPlanChecked).toBe(false);
    answers[0]!(PLAN);
    await settle();
    expect(store.powerPlan).toEqual(PLAN);
    for (const handler of shown) handler(null);
    expect(answers).toHaveLength(2);
    answers[1]!({ nonsense: true });
    await settle();
    expect(store.powerPlan).toBeNull();
    expect(store.powerPlanChecked).toBe(true);
    stop();
    expect(shown.size).toBe(0);
  });

  it("drops what answers after the watcher went, and undoes a registration that completes late", async () => {
    const { store, answers, shown, register } = scripted();
    const stop = store.watchPowerPlan();
    stop();
    answers[0]!(PLAN);
    register();
    await settle();
    expect(store.powerPlan).toBeNull();
    expect(store.powerPlanChecked).toBe(false);
    expect(shown.size).toBe(0);
  });

  it("lets a new watcher start from 'not checked yet' while an old one's answer is still out", async () => {
    const { store, answers } = scripted();
    store.watchPowerPlan()();
    const stop = store.watchPowerPlan();
    answers[0]!(PLAN);
    await settle();
    expect(store.powerPlanChecked).toBe(false);
    answers[1]!(PLAN);
    await settle();
    expect(store.powerPlan).toEqual(PLAN);
    stop();
  });
});
