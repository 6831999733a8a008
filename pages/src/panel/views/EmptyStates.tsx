// What the Events tab shows when there is nothing to list or nothing to read from.
import { CalendarPlus, CalendarX, Check, type LucideIcon, Sparkles } from "lucide-preact";
import { useStore } from "../../shared/store";
import { calendarConfigManager, eventManager, googleAccountManager, microsoftAccountManager } from "../stores";
import { GoogleConnectButton, MicrosoftConnectButton } from "./ConnectButtons";

export function AppearingIcon(props: { icon: LucideIcon; color: string }) {
  const { icon: Icon, color } = props;
  return (
    <div class="appearing-icon glass-card" style={{ background: `color-mix(in srgb, ${color} 15%, transparent)`, color }}>
      <Icon size={28} strokeWidth={2.2} />
    </div>
  );
}

export function AllClearView() {
  const configs = useStore(calendarConfigManager);
  const active = configs.activeCalendarIds.size > 0;
  return (
    <div class="empty-state">
      {active ? <AppearingIcon icon={Check} color="var(--green)" /> : <AppearingIcon icon={CalendarX} color="var(--orange)" />}
      <span class="headline">{active ? "All clear" : "No calendars enabled"}</span>
      <span class="callout secondary">{active ? "No more events today." : "Add or enable a calendar in Settings."}</span>
    </div>
  );
}

export function ConnectCalendarView() {
  const anyProvider = googleAccountManager.isConfigured() || microsoftAccountManager.isConfigured();
  const sampleButton = (
    <button
      type="button"
      class={anyProvider ? "btn large full" : "btn prominent large full"}
      onClick={() => eventManager.setUseMockEvents(true)}
    >
      <Sparkles size={15} />
      <span>Use Sample Events</span>
    </button>
  );
  return (
    <div class="empty-state" style={{ gap: "12px", padding: "16px 8px" }}>
      <AppearingIcon icon={CalendarPlus} color="var(--accent)" />
      <span class="headline">Connect a Calendar</span>
      <span class="callout secondary">Connect a Google or Microsoft account to see your events, or try Chimewell with sample events.</span>
      <div class="vstack" style={{ gap: "12px", alignSelf: "stretch" }}>
        {/* Without any sign-in in this build the sample events are the way in, so they lead. */}
        {!anyProvider && sampleButton}
        <GoogleConnectButton fullWidth prominent />
        <MicrosoftConnectButton fullWidth prominent />
        {anyProvider && sampleButton}
      </div>
    </div>
  );
}
