// One chosen calendar: a header with its name, its reminder settings in a line and its switch, and
// on a click its options (lead times, sound, repetition, preview and removal).
import { Bell, Calendar, Check, ChevronDown, CirclePlay, CircleUser, Play, Repeat, Trash, Volume2 } from "lucide-preact";
import { useState } from "preact/hooks";
import { AccountText, IconTile, Switch } from "../../../shared/components";
import { calendarDefaults } from "../../calendar/calendarConfig";
import { DEFAULT_CALENDAR_COLOR } from "../../calendar/calendarList";
import type { CalendarConfig, CalendarInfo } from "../../calendar/types";
import { useSettingsDeps } from "./panelDeps";
import { LEAD_TIME_CHOICES, durationLabel, leadTimeLabel, leadTimesText, toggleLeadTime } from "./settingsText";

function CaptionLine(props: { config: CalendarConfig }) {
  const { config } = props;
  if (!config.isEnabled) return <span class="caption line-clamp-1 secondary config-caption">Off</span>;
  const SoundIcon = config.repeatSound ? Repeat : Volume2;
  return (
    <span class="caption line-clamp-1 secondary config-caption" data-testid="config-caption">
      <Bell size={9} fill="currentColor" /> {leadTimesText(config.reminderTimes)}
      {config.soundName !== null && (
        <>
          {" · "}
          <SoundIcon size={9} /> {config.soundName}
          {config.repeatSound && config.repeatDuration !== null && ` for ${durationLabel(config.repeatDuration)}`}
        </>
      )}
    </span>
  );
}

export function CalendarConfigRow(props: { config: CalendarConfig; calendar: CalendarInfo | undefined }) {
  const deps = useSettingsDeps();
  const { config, calendar } = props;
  const [expanded, setExpanded] = useState(false);
  const active = config.isEnabled;
  const color = calendar?.color ?? "var(--gray)";
  const update = (change: Partial<CalendarConfig>) => deps.configs.updateConfig({ ...config, ...change });
  const playSound = (name: string) => deps.system.playSound(name);

  const onChip = (minutes: number) => {
    const next = toggleLeadTime(config.reminderTimes, minutes);
    if (next !== null) update({ reminderTimes: next });
  };
  const onSound = (value: string) => {
    update({ soundName: value === "" ? null : value });
    if (value !== "") playSound(value);
  };
  const preview = () => void deps.showTestReminder(calendar ?? { id: config.calendarId, title: "Calendar", color: DEFAULT_CALENDAR_COLOR });

  return (
    <div data-calendar={config.calendarId}>
      <div class="config-header" onClick={() => setExpanded(!expanded)}>
        <span class={active ? undefined : "config-icon-off"}>
          <IconTile icon={Calendar} color={color} />
        </span>
        <div class="vstack row-text">
          <span class={active ? "subheadline line-clamp-1 config-title" : "subheadline line-clamp-1 secondary config-title"}>
            {calendar?.title ?? "Unknown Calendar"}
          </span>
          <CaptionLine config={config} />
        </div>
        {/* The whole header toggles on a click; the chevron is its keyboard and screen-reader handle. */}
        <button
          type="button"
          class="config-toggle"
          aria-expanded={expanded}
          aria-label={`${calendar?.title ?? "Unknown Calendar"} options`}
          onClick={(event) => {
            event.stopPropagation();
            setExpanded(!expanded);
          }}
        >
          <ChevronDown size={12} class={expanded ? "config-chevron open" : "config-chevron"} />
        </button>
        <span class="config-switch" onClick={(event) => event.stopPropagation()}>
          <Switch label="Enabled" on={config.isEnabled} onChange={() => deps.configs.toggleEnabled(config.calendarId)} />
        </span>
      </div>
      {expanded && (
        <div class="config-options">
          {active ? (
            <>
              <div class="vstack option-group">
                <span class="option-label">
                  <Bell size={11} fill="currentColor" /> Remind me
                </span>
                <div class="hstack chip-row" role="group" aria-label="Remind me">
                  {LEAD_TIME_CHOICES.map((minutes) => {
                    const on = config.reminderTimes.includes(minutes);
                    return (
                      <button key={minutes} type="button" class={on ? "chip on" : "chip"} aria-pressed={on} onClick={() => onChip(minutes)}>
                        {on && <Check size={10} strokeWidth={3} />}
                        {leadTimeLabel(minutes)}
                      </button>
                    );
                  })}
                </div>
              </div>
              <div class="vstack option-group">
                <span class="option-label">
                  <Volume2 size={11} /> Sound
                </span>
                <div class="hstack option-row">
                  <select
                    class="select sound-select"
                    aria-label="Sound"
                    value={config.soundName ?? ""}
                    onChange={(event) => onSound(event.currentTarget.value)}
                  >
                    <option value="">None</option>
                    {calendarDefaults.availableSounds.map((name) => (
                      <option key={name} value={name}>
                        {name}
                      </option>
                    ))}
                  </select>
                  {config.soundName !== null && (
                    <button
                      type="button"
                      class="panel-button"
                      title="Play sound"
                      aria-label="Play sound"
                      onClick={() => playSound(config.soundName!)}
                    >
                      <Play size={11} fill="currentColor" />
                    </button>
                  )}
                </div>
              </div>
              {config.soundName !== null && (
                <div class="hstack caption option-row">
                  <Switch label="Repeat" on={config.repeatSound} onChange={(on) => update({ repeatSound: on })} />
                  <span>Repeat</span>
                  {config.repeatSound && (
                    <select
                      class="select"
                      aria-label="Repeat for"
                      value={config.repeatDuration === null ? "" : String(config.repeatDuration)}
                      onChange={(event) => {
                        const value = event.currentTarget.value;
                        update({ repeatDuration: value === "" ? null : Number(value) });
                      }}
                    >
                      {calendarDefaults.repeatDurationOptions.map((seconds) => (
                        <option key={seconds} value={String(seconds)}>
                          for {durationLabel(seconds)}
                        </option>
                      ))}
                      <option value="">until dismissed</option>
                    </select>
                  )}
                </div>
              )}
            </>
          ) : (
            <span class="caption secondary">Turn this calendar on to set its reminders.</span>
          )}
          <div class="divider" />
          {calendar?.accountName && (
            <span class="caption secondary hstack config-account">
              <CircleUser size={12} class="config-account-icon" />
              <AccountText text={calendar.accountName} />
            </span>
          )}
          <div class="hstack config-actions">
            {active && (
              <button type="button" class="panel-button" onClick={preview}>
                <CirclePlay size={12} /> Preview
              </button>
            )}
            <button
              type="button"
              class="panel-button danger"
              title="Remove calendar"
              aria-label="Remove calendar"
              onClick={() => deps.configs.removeCalendar(config.calendarId)}
            >
              <Trash size={12} />
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
