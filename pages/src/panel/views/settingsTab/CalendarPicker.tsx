// "Add Calendar": the calendars of every source not chosen yet, grouped by account.
import { Calendar, CircleCheck, Plus, X } from "lucide-preact";
import { useState } from "preact/hooks";
import { AccountText, IconTile } from "../../../shared/components";
import { useStore } from "../../../shared/store";
import { GoogleCalendarKey } from "../../accounts/google/store";
import { MicrosoftCalendarKey } from "../../accounts/microsoft/store";
import { AccountAvatar, MICROSOFT_AVATAR_COLOR, avatarColor } from "./accountPieces";
import { useSettingsDeps } from "./panelDeps";

function GroupIcon(props: { calendarId: string; accountName: string }) {
  if (GoogleCalendarKey.parse(props.calendarId))
    return <AccountAvatar text={props.accountName} size={18} color={avatarColor(props.accountName)} />;
  if (MicrosoftCalendarKey.parse(props.calendarId)) {
    return <AccountAvatar text={props.accountName} size={18} color={MICROSOFT_AVATAR_COLOR} />;
  }
  return <IconTile icon={Calendar} color="var(--purple)" size={18} />;
}

export function CalendarPicker() {
  const deps = useSettingsDeps();
  const events = useStore(deps.events);
  const configs = useStore(deps.configs).configs;
  const [open, setOpen] = useState(false);
  const configured = new Set(configs.map((c) => c.calendarId));
  const groups = events
    .getCalendarsGroupedByAccount()
    .map(([accountName, calendars]) => [accountName, calendars.filter((c) => !configured.has(c.id))] as const)
    .filter(([, calendars]) => calendars.length > 0);

  return (
    <div class="vstack calendar-picker">
      <button type="button" class="btn small" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <X size={12} /> : <Plus size={12} />}
        {open ? "Close" : "Add Calendar"}
      </button>
      {open && (
        <div class="glass-card vstack picker-card" data-testid="calendar-picker">
          {groups.length === 0 ? (
            <span class="caption secondary hstack picker-empty">
              <CircleCheck size={12} /> All your calendars are added.
            </span>
          ) : (
            groups.map(([accountName, calendars]) => (
              <div key={accountName} class="vstack">
                <span class="caption secondary hstack picker-group">
                  <GroupIcon calendarId={calendars[0]!.id} accountName={accountName} />
                  <AccountText text={accountName} />
                </span>
                {calendars.map((calendar) => (
                  <button
                    key={calendar.id}
                    type="button"
                    class="picker-row"
                    onClick={() => {
                      deps.configs.addCalendar(calendar.id);
                      setOpen(false);
                    }}
                  >
                    {/* The calendar's own colour. */}
                    <span class="color-dot" style={{ background: calendar.color }} />
                    <span class="picker-title">{calendar.title}</span>
                    <Plus size={12} class="secondary" />
                  </button>
                ))}
              </div>
            ))
          )}
        </div>
      )}
    </div>
  );
}
