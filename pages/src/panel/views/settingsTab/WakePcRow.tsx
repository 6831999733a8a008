// "Wake my PC for reminders": the switch, and while it is on what the system allows (the power plan
// on Windows, the wake-alarm capability on Linux) with the steps that fix what it does not.
import { ChevronRight, CircleCheck, CircleX, Moon } from "lucide-preact";
import { useEffect, useState } from "preact/hooks";
import type { WakeTimerStatus } from "../../../shared/bridge";
import { IconTile, Switch } from "../../../shared/components";
import { useStore } from "../../../shared/store";
import { useSettingsDeps } from "./panelDeps";
import { describeWakeStatus, wakeFixSteps } from "./settingsText";

function FixStepsList(props: { status: WakeTimerStatus | null; lead: string | null }) {
  const fix = wakeFixSteps(props.status);
  return (
    <div class="vstack caption secondary wake-fix" data-testid="wake-fix-steps">
      {props.lead && <span>{props.lead}</span>}
      <ol class="wake-steps">
        {fix.steps.map((step) => (
          <li key={step}>{step}</li>
        ))}
      </ol>
      <span class="tertiary">{fix.caveat}</span>
    </div>
  );
}

export function WakeFixSteps(props: { status: WakeTimerStatus | null }) {
  const [open, setOpen] = useState(false);
  return (
    <div class="vstack">
      <button type="button" class="link caption hstack wake-how" aria-expanded={open} onClick={() => setOpen(!open)}>
        <ChevronRight size={11} class={open ? "wake-how-chevron open" : "wake-how-chevron"} />
        How to enable
      </button>
      {open && <FixStepsList status={props.status} lead={null} />}
    </div>
  );
}

export function WakePcRow() {
  const deps = useSettingsDeps();
  const wake = useStore(deps.wake);
  const system = useStore(deps.system);
  // The power plan is read at mount and at every "panel-shown" while the row is there.
  useEffect(() => system.watchPowerPlan(), [system]);
  const checked = system.powerPlanChecked;
  const status = system.powerPlan;
  const summary = describeWakeStatus(checked ? status : null);
  const title = "Wake my PC for reminders";
  const enabled = wake.enabled;
  return (
    <div class="settings-row top" data-row="wake">
      <IconTile icon={Moon} color="var(--blue)" filled />
      <div class="vstack wake-body">
        <div class="hstack wake-head">
          <span class="subheadline wake-title">{title}</span>
          <Switch label={title} on={enabled} onChange={(on) => wake.setEnabled(on)} />
        </div>
        {enabled ? (
          <>
            <span class="caption secondary" data-testid="wake-summary">
              {checked ? summary.summary : "Checking…"}
            </span>
            <span class="caption tertiary">
              If your PC is locked when it wakes, the reminder may wait behind the lock screen until you sign in.
            </span>
          </>
        ) : (
          <span class="caption secondary">{wake.wakeOffText()}</span>
        )}
        {enabled && summary.kind === "alarm" && (
          <>
            <span
              class={summary.allowed ? "caption hstack wake-status spaced allowed" : "caption hstack wake-status spaced"}
              data-testid="wake-status-row"
            >
              {summary.allowed ? <CircleCheck size={11} /> : <CircleX size={11} />}
              {summary.allowed ? "Wake alarms: Allowed" : "Wake alarms: Not allowed"}
            </span>
            {summary.fix && (
              <div class="vstack caption secondary wake-fix" data-testid="wake-fix-steps">
                <span>{summary.fix}</span>
                {summary.command && <code class="wake-command">{summary.command}</code>}
              </div>
            )}
            {summary.note && <span class="caption tertiary spaced">{summary.note}</span>}
          </>
        )}
        {enabled && summary.kind === "known" && (
          <>
            <button type="button" class="btn small wake-power-button" onClick={() => system.openPowerSettings()}>
              Open Power Options
            </button>
            {summary.rows.map((row, index) => (
              <span
                key={row.label}
                class={["caption hstack wake-status", index === 0 && "spaced", row.allowed && "allowed"].filter(Boolean).join(" ")}
                data-testid="wake-status-row"
              >
                {row.allowed ? <CircleCheck size={11} /> : <CircleX size={11} />}
                {`${row.label}: ${row.text}`}
              </span>
            ))}
            {summary.allAllowed ? <WakeFixSteps status={status} /> : <FixStepsList status={status} lead={summary.fix} />}
            {summary.note && <span class="caption tertiary spaced">{summary.note}</span>}
          </>
        )}
      </div>
    </div>
  );
}
