import { describe, expect, it } from "vitest";
import { PanelFrame } from "./panelFrame";

function frame() {
  const log: string[] = [];
  const handlers = new Set<(payload: unknown) => void>();
  let complete: () => void = () => undefined;
  let now = new Date(2026, 0, 6, 9);
  const store = new PanelFrame({
    bridge: {
      resizePanel: (height) => (height < 0 ? Promise.reject(new Error("refused")) : Promise.resolve(null)),
      onPanelShown: (handler) =>
        new Promise((resolve) => {
          handlers.add(handler);
          complete = () => resolve(() => handlers.delete(handler));
        }),
    },
    tabs: { select: (tab) => log.push(`tab ${tab}`) },
    events: { fetchEvents: () => log.push("fetch") },
    analytics: { appOpened: () => log.push("opened") },
    now: () => now,
    log: { error: (text) => log.push(String(text)) },
  });
  return { store, log, handlers, complete: () => complete(), advance: (date: Date) => (now = date) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("PanelFrame", () => {
  it("starts every showing on the Events tab with today's date and fresh events", async () => {
    const { store, log, handlers, complete, advance } = frame();
    const stop = store.watchShown();
    complete();
    await settle();
    const tomorrow = new Date(2026, 0, 7, 8);
    advance(tomorrow);
    for (const handler of handlers) handler(null);
    expect(log).toEqual(["opened", "tab events", "fetch"]);
    expect(store.shownAt).toEqual(tomorrow);
    stop();
    expect(handlers.size).toBe(0);
  });

  it("undoes a registration that completes after the watcher went", async () => {
    const { store, handlers, complete } = frame();
    store.watchShown()();
    complete();
    await settle();
    expect(handlers.size).toBe(0);
  });

  it("logs a height the core refuses", async () => {
    const { store, log } = frame();
    store.reportHeight(-1);
    await settle();
    expect(log).toEqual(["❌ Failed to resize the panel"]);
  });
});
