// The page's own store instances, outside the desktop shell: every command only logs, so the
// panel still lists sample events and plans their reminders.
import { afterEach, expect, it, vi } from "vitest";
import { calendarConfigManager, eventManager, reminderManager, wakeTimerManager } from "./stores";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

it("runs outside the desktop shell with sample events and in-memory storage", async () => {
  vi.useFakeTimers({ now: new Date("2026-03-10T09:41:27.000Z") });
  const debug = vi.spyOn(console, "debug").mockImplementation(() => undefined);
  vi.spyOn(console, "log").mockImplementation(() => undefined);

  await wakeTimerManager.start();
  expect(wakeTimerManager.enabled).toBe(false);
  eventManager.start();
  await reminderManager.startMonitoring();
  eventManager.setUseMockEvents(true);

  expect(calendarConfigManager.activeCalendarIds).toEqual(new Set(["mock-work"]));
  expect(eventManager.events.map((e) => e.title)).toEqual(["Daily Standup", "Design Review — Q1 Launch", "1:1 with Teammate"]);
  expect(reminderManager.scheduledReminders.size).toBe(3);
  const nativeLines = debug.mock.calls.map((c) => c[0]).filter((line) => typeof line === "string" && line.startsWith("[native]"));
  expect(nativeLines).toEqual(
    expect.arrayContaining([
      "[native] wake_timer_status",
      "[native] set_wake_timers_enabled",
      "[native] timer_cancel_all",
      "[native] timer_schedule",
    ]),
  );
});
