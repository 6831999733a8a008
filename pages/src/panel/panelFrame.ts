// The panel's frame as the core sees it: the height it sizes the window to, and each showing of the
// panel, which starts on the Events tab with today's date and fresh events.
import type { NativeBridgeApi } from "../shared/bridge";
import { ObservableStore } from "../shared/store";
import type { TabManager } from "./tabManager";

export interface PanelFrameDeps {
  bridge: Pick<NativeBridgeApi, "resizePanel" | "onPanelShown">;
  tabs: Pick<TabManager, "select">;
  events: { fetchEvents(): void };
  analytics: { appOpened(): void };
  now: () => Date;
  log: { error(...parts: unknown[]): void };
}

export class PanelFrame extends ObservableStore {
  /** When the panel was last shown: the header shows its date. */
  shownAt: Date;

  constructor(private readonly m_deps: PanelFrameDeps) {
    super();
    this.shownAt = m_deps.now();
  }

  /** Tells the core the frame's height, which it sizes and places the window from. */
  reportHeight(height: number): void {
    this.m_deps.bridge.resizePanel(height).catch((error: unknown) => this.m_deps.log.error("❌ Failed to resize the panel", error));
  }

  /** Follows every showing of the panel until the returned function is called. */
  watchShown(): () => void {
    let gone = false;
    let unlisten: (() => void) | null = null;
    void this.m_deps.bridge
      .onPanelShown(() => {
        this.m_deps.analytics.appOpened();
        this.m_deps.tabs.select("events");
        this.shownAt = this.m_deps.now();
        this.changed();
        this.m_deps.events.fetchEvents();
      })
      .then((stop) => {
        // A watcher that went before the registration completed undoes it now.
        if (gone) stop();
        else unlisten = stop;
      });
    return () => {
      gone = true;
      unlisten?.();
    };
  }
}
