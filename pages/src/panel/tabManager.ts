// Which tab of the panel is open. Not stored: every showing of the panel starts on the Events tab.
import { ObservableStore } from "../shared/store";

export type PanelTab = "events" | "settings";

export class TabManager extends ObservableStore {
  tab: PanelTab = "events";

  select(tab: PanelTab): void {
    if (tab === this.tab) return;
    this.tab = tab;
    this.changed();
  }
}
