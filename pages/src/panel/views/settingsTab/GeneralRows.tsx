// The general settings' simple rows: launch at startup, a preview of the reminder, and whether it
// shows over full-screen apps.
import { Monitor, Power, Presentation } from "lucide-preact";
import { useEffect } from "preact/hooks";
import { IconTile, Switch } from "../../../shared/components";
import { useStore } from "../../../shared/store";
import { useSettingsDeps } from "./panelDeps";
import { RowText } from "./RowText";

export function LaunchAtStartupRow() {
  const store = useStore(useSettingsDeps().autostart);
  useEffect(() => {
    void store.refresh();
  }, [store]);
  const unusual = store.state !== null && store.state !== "enabled" && store.state !== "disabled";
  return (
    <div class="settings-row" data-row="launch-at-startup">
      <IconTile icon={Power} color="var(--gray)" />
      <RowText title="Launch at startup" caption={store.caption} warning={unusual} />
      <Switch label="Launch at startup" on={store.isOn} disabled={!store.canToggle} onChange={(on) => void store.setEnabled(on)} />
    </div>
  );
}

export function PreviewReminderRow() {
  const deps = useSettingsDeps();
  return (
    <div class="settings-row" data-row="preview">
      <IconTile icon={Monitor} color="var(--purple)" />
      <RowText title="Preview reminder" caption="Show the full-screen overlay now" />
      <button type="button" class="btn small" onClick={() => void deps.showTestReminder()}>
        Preview
      </button>
    </div>
  );
}

const FULL_SCREEN_ON = "Reminders take over the screen even while you present or play.";
const FULL_SCREEN_OFF = "While you present or use a full-screen app, you get a notification and the reminder waits until you’re done.";

export function FullScreenRow() {
  const settings = useStore(useSettingsDeps().appSettings);
  const title = "Show over full-screen apps and presentations";
  return (
    <div class="settings-row" data-row="full-screen">
      <IconTile icon={Presentation} color="var(--orange)" />
      <RowText
        title={title}
        caption={settings.showOverFullScreen ? FULL_SCREEN_ON : FULL_SCREEN_OFF}
        alternatives={[FULL_SCREEN_ON, FULL_SCREEN_OFF]}
      />
      <Switch label={title} on={settings.showOverFullScreen} onChange={(on) => settings.setShowOverFullScreen(on)} />
    </div>
  );
}
