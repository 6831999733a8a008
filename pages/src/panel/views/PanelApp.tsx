// The panel's frame: header with the date and the tabs, the update banner and the scrolling content.
import { Bell } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { NativeBridge } from "../../shared/bridge";
import { IconTile } from "../../shared/components";
import { formatLongDate } from "../../shared/format";
import { PRODUCT_NAME } from "../../shared/product";
import { useStore } from "../../shared/store";
import { Analytics } from "../../shared/telemetry";
import { eventManager } from "../stores";
import { tabManager } from "../tabManager";
import { EventsView } from "./EventsView";
import { SettingsView } from "./settings/SettingsView";
import { TabPill } from "./TabPill";
import { UpdateBanner } from "./UpdateBanner";

/** Reports the frame's height to the core, which sizes and places the window from it. */
function useHeightReport(frame: { current: HTMLElement | null }) {
  useEffect(() => {
    const element = frame.current;
    if (!element) return;
    const report = () => {
      const height = Math.ceil(element.getBoundingClientRect().height);
      NativeBridge.resizePanel(height).catch((error: unknown) => console.error("❌ Failed to resize the panel", error));
    };
    const observer = new ResizeObserver(report);
    observer.observe(element);
    return () => observer.disconnect();
  }, [frame]);
}

export function PanelApp() {
  const tabs = useStore(tabManager);
  const [headerDate, setHeaderDate] = useState(() => new Date());
  const frame = useRef<HTMLElement>(null);
  useHeightReport(frame);

  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | null = null;
    void NativeBridge.onPanelShown(() => {
      Analytics.appOpened();
      tabManager.select("events");
      setHeaderDate(new Date());
      eventManager.fetchEvents();
    }).then((stop) => {
      // A view that went before the registration completed undoes it now.
      if (gone) stop();
      else unlisten = stop;
    });
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  return (
    <main class="panel" ref={frame}>
      <div class="panel-header">
        <IconTile icon={Bell} color="var(--accent)" size={28} filled />
        <div class="panel-header-title">
          <span class="headline">{PRODUCT_NAME}</span>
          <span class="caption secondary line-clamp-1">{formatLongDate(headerDate)}</span>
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
