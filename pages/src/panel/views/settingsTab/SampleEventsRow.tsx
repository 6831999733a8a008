// The switch for the demo meetings: among the sources until a real account is connected, then
// among the general settings.
import { Sparkles } from "lucide-preact";
import { IconTile, Switch } from "../../../shared/components";
import { useStore } from "../../../shared/store";
import { useSettingsDeps } from "./panelDeps";
import { RowText } from "./RowText";

export function SampleEventsRow() {
  const events = useStore(useSettingsDeps().events);
  return (
    <div class="settings-row" data-row="sample-events">
      <IconTile icon={Sparkles} color="var(--purple)" />
      <RowText title="Sample events" caption="Demo meetings for trying out reminders" />
      <Switch label="Sample events" on={events.useMockEvents} onChange={(on) => events.setUseMockEvents(on)} />
    </div>
  );
}
