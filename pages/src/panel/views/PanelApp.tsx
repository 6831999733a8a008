// The panel's frame: header with the date and the tabs, the update banner and the scrolling content.
import { Bell } from "lucide-preact";
import { useEffect, useRef } from "preact/hooks";
import { IconTile } from "../../shared/components";
import { formatLongDate } from "../../shared/format";
import { PRODUCT_NAME } from "../../shared/product";
import { useStore } from "../../shared/store";
import { panelFrame, tabManager } from "../stores";
import { EventsView } from "./EventsView";
import { SettingsView } from "./settingsTab/SettingsView";
import { TabPill } from "./TabPill";
import { UpdateBanner } from "./UpdateBanner";

/** Reports the frame's height to the core, which sizes and places the window from it. */
function useHeightReport(frame: { current: HTMLElement | null }) {
  useEffect(() => {
    const element = frame.current;
    if (!element) return;
    const observer = new ResizeObserver(() => panelFrame.reportHeight(Math.ceil(element.getBoundingClientRect().height)));
    observer.observe(element);
    return () => observer.disconnect();
  }, [frame]);
}

export function PanelApp() {
  const tabs = useStore(tabManager);
  const { shownAt } = useStore(panelFrame);
  const frame = useRef<HTMLElement>(null);
  useHeightReport(frame);
  useEffect(() => panelFrame.watchShown(), []);

  return (
    <main class="panel" ref={frame}>
      <div class="panel-header">
        <IconTile icon={Bell} color="var(--accent)" size={28} filled />
        <div class="panel-header-title">
          <span class="headline">{PRODUCT_NAME}</span>
          <span class="caption secondary line-clamp-1">{formatLongDate(shownAt)}</span>
        </div>
        <TabPill selection={tabs.tab} onSelect={(tab) => tabs.select(tab)} />
      </div>
      <UpdateBanner />
      <div class="panel-scroll">
        <div class="panel-content" key={tabs.tab}>
          {tabs.tab === "events" ? <EventsView /> : <SettingsView />}
        </div>
      </div>
    </main>
  );
}
