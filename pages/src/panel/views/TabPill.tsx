// The two-tab switch of the panel header, with a marker that slides to the selected tab.
import { Calendar, type LucideIcon, Settings } from "lucide-preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { PanelTab } from "../tabManager";

const TABS: readonly { tab: PanelTab; icon: LucideIcon; title: string }[] = [
  { tab: "events", icon: Calendar, title: "Events" },
  { tab: "settings", icon: Settings, title: "Settings" },
];

export function TabPill(props: { selection: PanelTab; onSelect: (tab: PanelTab) => void }) {
  const buttons = useRef(new Map<PanelTab, HTMLButtonElement>());
  const [indicator, setIndicator] = useState<{ left: number; width: number } | null>(null);

  // The selected button grows when its title appears, so its size is watched, not read once.
  useLayoutEffect(() => {
    const button = buttons.current.get(props.selection);
    if (!button) {
      setIndicator(null);
      return;
    }
    const measure = () => setIndicator({ left: button.offsetLeft, width: button.offsetWidth });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(button);
    return () => observer.disconnect();
  }, [props.selection]);

  return (
    <div class="tab-pill glass-capsule">
      {indicator && <span class="tab-pill-indicator" style={{ left: `${indicator.left}px`, width: `${indicator.width}px` }} />}
      {TABS.map(({ tab, icon: Icon, title }) => {
        const selected = tab === props.selection;
        return (
          <button
            key={tab}
            type="button"
            ref={(element) => {
              if (element) buttons.current.set(tab, element);
              else buttons.current.delete(tab);
            }}
            class={selected ? "tab-pill-button selected" : "tab-pill-button"}
            title={title}
            aria-label={title}
            aria-pressed={selected}
            onClick={() => props.onSelect(tab)}
          >
            <Icon size={13} strokeWidth={2.4} />
            {selected && <span class="tab-pill-title">{title}</span>}
          </button>
        );
      })}
    </div>
  );
}
