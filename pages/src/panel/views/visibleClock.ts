// A clock for a view that only people looking at the page read: it ticks while the page is visible,
// stops while the panel is hidden (no timer then wakes the web process for a view nobody sees) and
// catches up at once when the page shows again.

export interface VisibleClockDeps {
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  /** Whether the page is shown now. */
  visible(): boolean;
  /** Calls the listener whenever the page is shown or hidden; returns the call that removes it. */
  onVisibilityChange(listener: () => void): () => void;
}

export function startVisibleClock(tick: () => void, ms: number, deps: VisibleClockDeps): () => void {
  let handle: unknown = undefined;
  const stop = () => {
    if (handle !== undefined) deps.clearInterval(handle);
    handle = undefined;
  };
  const start = () => {
    if (handle === undefined) handle = deps.setInterval(tick, ms);
  };
  if (deps.visible()) start();
  const removeListener = deps.onVisibilityChange(() => {
    if (!deps.visible()) return stop();
    if (handle !== undefined) return;
    tick();
    start();
  });
  return () => {
    removeListener();
    stop();
  };
}

export const documentVisibility: Pick<VisibleClockDeps, "visible" | "onVisibilityChange"> = {
  visible: () => document.visibilityState !== "hidden",
  onVisibilityChange(listener) {
    document.addEventListener("visibilitychange", listener);
    return () => document.removeEventListener("visibilitychange", listener);
  },
};
