// The chosen calendars, one row each, and the picker that adds more; a hint while there is no source.
import { Divider, SectionHeader } from "../../../shared/components";
import { useStore } from "../../../shared/store";
import { CalendarConfigRow } from "./CalendarConfigRow";
import { CalendarPicker } from "./CalendarPicker";
import { useSettingsDeps } from "./panelDeps";

export function CalendarsSection() {
  const deps = useSettingsDeps();
  const events = useStore(deps.events);
  const configs = useStore(deps.configs).configs;
  return (
    <section class="vstack settings-section" data-section="calendars">
      <SectionHeader>Calendars</SectionHeader>
      {!events.hasAnySource ? (
        <span class="caption secondary settings-note">Connect a source above to select calendars.</span>
      ) : (
        <>
          {configs.length > 0 && (
            <div class="glass-card">
              {configs.map((config, index) => (
                <div key={config.calendarId}>
                  {index > 0 && <Divider inset={12} />}
                  <CalendarConfigRow config={config} calendar={events.calendarInfo(config.calendarId)} />
                </div>
              ))}
            </div>
          )}
          <CalendarPicker />
        </>
      )}
    </section>
  );
}
