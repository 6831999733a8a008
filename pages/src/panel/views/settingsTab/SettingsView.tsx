// The panel's Settings tab: the calendar sources, the per-calendar reminder settings and the general
// switches. Every control calls a store at once; the rows keep only what is expanded.

import { SectionHeader } from "../../../shared/components";
import { useStore } from "../../../shared/store";
import { SampleEventsPolicy } from "../../calendar/sampleEvents";
import { GoogleAccountRows, MicrosoftAccountRows } from "./AccountRows";
import { CalendarsSection } from "./CalendarsSection";
import { FooterLinks } from "./FooterLinks";
import { FullScreenRow, LaunchAtStartupRow, PreviewReminderRow } from "./GeneralRows";
import { useSettingsDeps } from "./panelDeps";
import { SampleEventsRow } from "./SampleEventsRow";
import { WakePcRow } from "./WakePcRow";
import "./settings.css";

export function SettingsView() {
  const deps = useSettingsDeps();
  const events = useStore(deps.events);
  const hasRealAccount = events.hasRealAccount;
  return (
    <div class="vstack settings-view">
      <section class="vstack settings-section" data-section="sources">
        <SectionHeader>Sources</SectionHeader>
        <div class="glass-card settings-card">
          {SampleEventsPolicy.showsSourceRow(hasRealAccount) && <SampleEventsRow />}
          <GoogleAccountRows />
          <MicrosoftAccountRows />
        </div>
        <span class="caption secondary settings-note">
          Add a Google or Microsoft account (Outlook.com or Microsoft 365) to pick which of its calendars get reminders.
        </span>
      </section>
      <CalendarsSection />
      <section class="vstack settings-section" data-section="general">
        <SectionHeader>General</SectionHeader>
        <div class="glass-card settings-card">
          <LaunchAtStartupRow />
          <PreviewReminderRow />
          <FullScreenRow />
          <WakePcRow />
          {SampleEventsPolicy.showsDemoToggle(hasRealAccount) && <SampleEventsRow />}
        </div>
        <FooterLinks />
      </section>
    </div>
  );
}
