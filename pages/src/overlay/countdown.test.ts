import { describe, expect, it, vi } from "vitest";
import { countdownCaption, countdownText, startSound } from "./countdown";
import { sendOverlayAction } from "./sendOverlayAction";

const START = new Date("2026-03-02T15:00:00Z");
const before = (ms: number) => new Date(START.getTime() - ms);

describe("countdownText", () => {
  it.each([
    ["the start itself", 0, "Now"],
    ["after the start", -90_000, "Now"],
    ["500 ms before", 500, "0:01"],
    ["5 s before", 5_000, "0:05"],
    ["4 min before", 240_000, "4:00"],
    ["3599 s before", 3_599_000, "59:59"],
    ["3599.5 s before, rounded up to an hour", 3_599_500, "1 hr"],
    ["3600 s before", 3_600_000, "1 hr"],
    ["3601 s before", 3_601_000, "1 hr, 1 min"],
  ])("%s", (_name, ms, text) => {
    expect(countdownText(START, before(ms))).toBe(text);
  });
});

describe("countdownCaption", () => {
  it.each([
    ["1 ms before", 1, "until it starts"],
    ["the start itself", 0, "happening"],
    ["1 ms short of 5 min after", -299_999, "happening"],
    ["exactly 5 min after", -300_000, "started 5 min ago"],
    ["61 min after", -3_660_000, "started 1 hr, 1 min ago"],
  ])("%s", (_name, ms, text) => {
    expect(countdownCaption(START, before(ms))).toBe(text);
  });
});

describe("the reminder sound", () => {
  // Runs the view for `seconds` of fake time and returns the second of every play.
  function plays(settings: Parameters<typeof startSound>[0], seconds: number): number[] {
    vi.useFakeTimers({ now: 0 });
    try {
      const at: number[] = [];
      const stop = startSound(settings, Date.now(), {
        play: () => at.push(Date.now() / 1000),
        now: () => Date.now(),
        setInterval: (callback, ms) => setInterval(callback, ms),
        clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
      });
      vi.advanceTimersByTime(seconds * 1000);
      stop();
      vi.advanceTimersByTime(10_000);
      return at;
    } finally {
      vi.useRealTimers();
    }
  }
  const everyTwo = (until: number) => Array.from({ length: until / 2 }, (_, i) => i * 2);

  it.each([
    ["repeats for 60 s: 0, 2 … 58", { soundName: "chime", repeatSound: true, repeatDuration: 60 }, 120, everyTwo(60)],
    ["repeats for 300 s: the last play at 298", { soundName: "chime", repeatSound: true, repeatDuration: 300 }, 400, everyTwo(300)],
    ["repeats until the view goes", { soundName: "chime", repeatSound: true, repeatDuration: null }, 100, [...everyTwo(100), 100]],
    ["plays once without repetition", { soundName: "chime", repeatSound: false, repeatDuration: 60 }, 60, [0]],
    ["stays silent without a sound", { soundName: null, repeatSound: true, repeatDuration: null }, 60, []],
    ["stays silent with an empty name", { soundName: "", repeatSound: true, repeatDuration: 60 }, 60, []],
  ])("%s", (_name, settings, seconds, expected) => {
    expect(plays(settings, seconds)).toEqual(expected);
  });
});

describe("sendOverlayAction", () => {
  function recorder(fail: { open?: boolean; emit?: boolean; destroy?: boolean } = {}) {
    const steps: string[] = [];
    return {
      steps,
      deps: {
        openExternal: async (url: string) => {
          steps.push(`open ${url}`);
          if (fail.open) throw new Error("no browser");
        },
        emitOverlayAction: async (action: unknown) => {
          steps.push(`emit ${JSON.stringify(action)}`);
          if (fail.emit) throw new Error("no panel");
        },
        destroyCurrentWindow: async () => {
          steps.push("destroy");
          if (fail.destroy) throw "a window may destroy only itself";
        },
        error: (message: unknown) => {
          steps.push(`error ${String(message)}`);
        },
      },
    };
  }
  const join = { eventId: "e1", action: "join" } as const;

  it("opens the link, then reports, then destroys the window", async () => {
    const { steps, deps } = recorder();
    await sendOverlayAction(join, "https://zoom.us/j/1", deps);
    expect(steps).toEqual(["open https://zoom.us/j/1", 'emit {"eventId":"e1","action":"join"}', "destroy"]);
  });

  it("still reports and closes when the link and the report fail", async () => {
    const { steps, deps } = recorder({ open: true, emit: true });
    await sendOverlayAction(join, "https://zoom.us/j/1", deps);
    expect(steps).toEqual([
      "open https://zoom.us/j/1",
      "error ❌ Failed to open meeting link",
      'emit {"eventId":"e1","action":"join"}',
      "error ❌ Failed to report overlay action",
      "destroy",
    ]);
  });

  it("reports a failed close without rejecting, after the steps before it", async () => {
    const { steps, deps } = recorder({ emit: true, destroy: true });
    // Its caller does not wait for it: a rejection would go unhandled.
    await expect(sendOverlayAction(join, "https://zoom.us/j/1", deps)).resolves.toBeUndefined();
    expect(steps).toEqual([
      "open https://zoom.us/j/1",
      'emit {"eventId":"e1","action":"join"}',
      "error ❌ Failed to report overlay action",
      "destroy",
      "error ❌ Failed to close the overlay window",
    ]);
  });

  it("opens nothing for a dismissal", async () => {
    const { steps, deps } = recorder();
    await sendOverlayAction({ eventId: "e1", action: "dismiss", timeOnScreenSeconds: 0 }, null, deps);
    expect(steps).toEqual(['emit {"eventId":"e1","action":"dismiss","timeOnScreenSeconds":0}', "destroy"]);
  });
});
