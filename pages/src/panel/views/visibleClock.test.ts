import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startVisibleClock } from "./visibleClock";

// A page whose visibility the test sets, on vitest's fake timers.
function fakePage(visible: boolean) {
  const listeners = new Set<() => void>();
  const page = {
    visible,
    show(shown: boolean) {
      page.visible = shown;
      for (const listener of [...listeners]) listener();
    },
    listeners,
    deps: {
      setInterval: (callback: () => void, ms: number) => setInterval(callback, ms),
      clearInterval: (handle: unknown) => clearInterval(handle as ReturnType<typeof setInterval>),
      visible: () => page.visible,
      onVisibilityChange(listener: () => void) {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    },
  };
  return page;
}

describe("a clock that ticks only while its page is shown", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("ticks every period while shown, not at all while hidden, and catches up at once when shown again", () => {
    const page = fakePage(true);
    const tick = vi.fn();
    startVisibleClock(tick, 15_000, page.deps);
    vi.advanceTimersByTime(45_000);
    expect(tick).toHaveBeenCalledTimes(3);

    page.show(false);
    vi.advanceTimersByTime(120_000);
    expect(tick).toHaveBeenCalledTimes(3);
    expect(vi.getTimerCount()).toBe(0);

    page.show(true);
    expect(tick).toHaveBeenCalledTimes(4);
    vi.advanceTimersByTime(15_000);
    expect(tick).toHaveBeenCalledTimes(5);
  });

  it("starts without a timer on a hidden page and keeps one timer over repeated shows", () => {
    const page = fakePage(false);
    const tick = vi.fn();
    startVisibleClock(tick, 15_000, page.deps);
    vi.advanceTimersByTime(60_000);
    expect(tick).not.toHaveBeenCalled();

    page.show(true);
    page.show(true);
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(15_000);
    expect(tick).toHaveBeenCalledTimes(2);
  });

  it("leaves no timer and no listener once stopped", () => {
    const page = fakePage(true);
    const stop = startVisibleClock(vi.fn(), 15_000, page.deps);
    stop();
    expect(vi.getTimerCount()).toBe(0);
    expect(page.listeners.size).toBe(0);
  });
});
