// The panel's Settings tab: the calendar sources, the per-calendar reminder settings and the general
// switches. Every control calls a store or the core at once; the view keeps only what is expanded
// and the last reading of the power plan.

import { useContext, useEffect, useState } from "preact/hooks";
import {
  Bell,
  Calendar,
  Check,
  ChevronDown,
  ChevronRight,
  CircleCheck,
  CirclePlay,
  CircleUser,
  CircleX,
  MessageCircle,
  Monitor,
  Moon,
  Play,
  Plus,
  Power,
  Presentation,
  Repeat,
  Sparkles,
  Trash,
  Volume2,
  X,
} from "lucide-preact";
import type { WakeTimerStatus } from "../../../shared/bridge";
import { AccountText, Divider, IconTile, SectionHeader, Switch } from "../../../shared/components";
import { useStore } from "../../../shared/store";
import { GoogleCalendarKey } from "../../accounts/google/store";
import { MicrosoftCalendarKey } from "../../accounts/microsoft/store";
import { calendarDefaults } from "../../calendar/calendarConfig";
import { DEFAULT_CALENDAR_COLOR } from "../../calendar/calendarList";
import { SampleEventsPolicy } from "../../calendar/sampleEvents";
import type { CalendarConfig, CalendarInfo } from "../../calendar/types";
import { AccountAvatar, GoogleConnectButton, MICROSOFT_AVATAR_COLOR, MicrosoftConnectButton, avatarColor } from "./accountPieces";
import { SettingsDepsContext, type SettingsDeps } from "./deps";
import { panelSettingsDeps } from "./panelDeps";
import {
  LEAD_TIME_CHOICES,
  describeWakeStatus,
  durationLabel,
  leadTimeLabel,
  leadTimesText,
  sendFeedback,
  toggleLeadTime,
  wakeFixSteps,
} from "./settingsText";

const PURPLE = "var(--purple)";
const GREY = "var(--gray)";

function useSettingsDeps(): SettingsDeps {
  return useContext(SettingsDepsContext) ?? panelSettingsDeps();
}

export function SettingsView() {
  const deps = useSettingsDeps();
  const events = useStore(deps.events);
  const hasRealAccount = events.hasRealAccount;
  return (
    <div class="vstack settings-view" style={{ gap: "20px" }}>
      <section class="vstack" style={{ gap: "6px" }} data-section="sources">
        <SectionHeader>Sources</SectionHeader>
        <div class="glass-card settings-card">
          {SampleEventsPolicy.showsSourceRow(hasRealAccount) && <SampleEventsRow />}
          <GoogleAccountRows />
          <MicrosoftAccountRows />
        </div>
        <span class="caption secondary" style={{ padding: "0 4px" }}>
          Add a Google or Microsoft account (Outlook.com or Microsoft 365) to pick which of its calendars get reminders.
        </span>
      </section>
      <CalendarsSection />
      <section class="vstack" style={{ gap: "6px" }} data-section="general">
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

function RowText(props: { title: string; caption: string; captionColor?: string }) {
  return (
    <div class="vstack" style={{ flex: 1, minWidth: 0, gap: "1px" }}>
      <span class="subheadline">{props.title}</span>
      <span class={props.captionColor ? "caption" : "caption secondary"} style={props.captionColor ? { color: props.captionColor } : undefined}>
        {props.caption}
      </span>
    </div>
  );
}

export function SampleEventsRow() {
  const events = useStore(useSettingsDeps().events);
  return (
    <div class="settings-row" data-row="sample-events">
      <IconTile icon={Sparkles} color={PURPLE} />
      <RowText title="Sample events" caption="Demo meetings for trying out reminders" />
      <Switch label="Sample events" on={events.useMockEvents} onChange={(on) => events.setUseMockEvents(on)} />
    </div>
  );
}

function AccountRow(props: {
  avatar: preact.ComponentChildren;
  text: string;
  healthy: string;
  needsReauth: boolean;
  canReconnect: boolean;
  /** Why the last removal failed, while it has not been tried again. */
  removeError: string | undefined;
  onReconnect: () => void;
  onRemove: () => void;
}) {
  return (
    <div class="settings-row" data-row="account">
      {props.avatar}
      <div class="vstack" style={{ flex: 1, minWidth: 0, gap: "1px" }}>
        <AccountText text={props.text} class="subheadline" />
        {props.needsReauth ? (
          <span class="caption" style={{ color: "var(--orange)" }}>
            Sign in again to keep getting reminders
          </span>
        ) : (
          <span class="caption secondary">{props.healthy}</span>
        )}
        {props.removeError !== undefined && (
          <span class="caption" style={{ color: "var(--red)" }} role="alert" data-testid="account-error">
            {props.removeError}
          </span>
        )}
      </div>
      {props.needsReauth && (
        <button type="button" class="btn small prominent" disabled={!props.canReconnect} onClick={props.onReconnect}>
          Reconnect
        </button>
      )}
      <button type="button" class="link caption" style={{ color: "var(--red)" }} onClick={props.onRemove}>
        Remove
      </button>
    </div>
  );
}

function AddAccountRow(props: { children: preact.ComponentChildren }) {
  return (
    <div class="settings-row" data-row="add-account">
      <span style={{ display: "inline-flex", justifyContent: "center", width: "22px", flexShrink: 0 }}>
        <Plus size={14} class="secondary" />
      </span>
      {props.children}
    </div>
  );
}

export function GoogleAccountRows() {
  const store = useStore(useSettingsDeps().google);
  const canReconnect = store.isConfigured() && !store.isAuthorizing;
  return (
    <>
      {store.accounts.map((account) => (
        <AccountRow
          key={account.email}
          avatar={<AccountAvatar text={account.email} />}
          text={account.email}
          healthy="Google Calendar"
          needsReauth={account.needsReauth}
          canReconnect={canReconnect}
          removeError={store.removeErrors.get(account.email)}
          onReconnect={() => void store.connectAccount()}
          onRemove={() => void store.removeAccount(account.email)}
        />
      ))}
      <AddAccountRow>
        <GoogleConnectButton
          store={store}
          label={store.accounts.length > 0 ? "Add Another Google Account" : "Connect Google Account"}
        />
      </AddAccountRow>
    </>
  );
}

export function MicrosoftAccountRows() {
  const store = useStore(useSettingsDeps().microsoft);
  const canReconnect = store.isConfigured() && !store.isAuthorizing;
  return (
    <>
      {store.accounts.map((account) => (
        <AccountRow
          key={account.id}
          avatar={<AccountAvatar text={account.label} color={MICROSOFT_AVATAR_COLOR} />}
          text={account.label}
          healthy="Outlook calendar"
          needsReauth={account.needsReauth}
          canReconnect={canReconnect}
          removeError={store.removeErrors.get(account.id)}
          onReconnect={() => void store.connectAccount()}
          onRemove={() => void store.removeAccount(account.id)}
        />
      ))}
      <AddAccountRow>
        <MicrosoftConnectButton
          store={store}
          label={store.accounts.length > 0 ? "Add Another Microsoft Account" : "Connect Microsoft Account"}
        />
      </AddAccountRow>
    </>
  );
}

// ---- Calendars -----------------------------------------------------------------------------------

function CalendarsSection() {
  const deps = useSettingsDeps();
  const events = useStore(deps.events);
  const configStore = useStore(deps.configs);
  const configs = configStore.configs;
  return (
    <section class="vstack" style={{ gap: "6px" }} data-section="calendars">
      <SectionHeader>Calendars</SectionHeader>
      {!events.hasAnySource ? (
        <span class="caption secondary" style={{ padding: "0 4px" }}>
          Connect a source above to select calendars.
        </span>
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

function CaptionLine(props: { config: CalendarConfig }) {
  const { config } = props;
  if (!config.isEnabled) return <span class="caption line-clamp-1 secondary" style={{ fontSize: "10px" }}>Off</span>;
  const SoundIcon = config.repeatSound ? Repeat : Volume2;
  return (
    <span class="caption line-clamp-1 secondary" style={{ fontSize: "10px" }} data-testid="config-caption">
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
  const color = calendar?.color ?? GREY;
  const update = (change: Partial<CalendarConfig>) => deps.configs.updateConfig({ ...config, ...change });
  const playSound = (name: string) => void deps.bridge.playSound(name).catch(() => undefined);

  const onChip = (minutes: number) => {
    const next = toggleLeadTime(config.reminderTimes, minutes);
    if (next !== null) update({ reminderTimes: next });
  };
  const onSound = (value: string) => {
    update({ soundName: value === "" ? null : value });
    if (value !== "") playSound(value);
  };
  const preview = () =>
    void deps.showTestReminder(calendar ?? { id: config.calendarId, title: "Calendar", color: DEFAULT_CALENDAR_COLOR });

  return (
    <div data-calendar={config.calendarId}>
      <div class="config-header" onClick={() => setExpanded(!expanded)}>
        <span style={active ? undefined : { opacity: 0.6, filter: "saturate(0.3)" }}>
          <IconTile icon={Calendar} color={color} />
        </span>
        <div class="vstack" style={{ flex: 1, minWidth: 0, gap: "1px" }}>
          <span class={active ? "subheadline line-clamp-1" : "subheadline line-clamp-1 secondary"} style={{ fontWeight: 500 }}>
            {calendar?.title ?? "Unknown Calendar"}
          </span>
          <CaptionLine config={config} />
        </div>
        {/* The whole header toggles on a click; the chevron is its keyboard and screen-reader handle. */}
        <button
          type="button"
          style={{ display: "inline-flex", padding: 0, border: "none", background: "none", color: "var(--secondary)", flexShrink: 0 }}
          aria-expanded={expanded}
          aria-label={`${calendar?.title ?? "Unknown Calendar"} options`}
          onClick={(event) => {
            event.stopPropagation();
            setExpanded(!expanded);
          }}
        >
          <ChevronDown
            size={12}
            style={{ transform: expanded ? "rotate(180deg)" : "none", transition: "transform 0.3s ease" }}
          />
        </button>
        <span onClick={(event) => event.stopPropagation()} style={{ display: "inline-flex" }}>
          <Switch label="Enabled" on={config.isEnabled} onChange={() => deps.configs.toggleEnabled(config.calendarId)} />
        </span>
      </div>
      {expanded && (
        <div class="config-options">
          {active ? (
            <>
              <div class="vstack" style={{ gap: "6px" }}>
                <span class="option-label">
                  <Bell size={11} fill="currentColor" /> Remind me
                </span>
                <div class="hstack" style={{ gap: "6px", flexWrap: "wrap" }} role="group" aria-label="Remind me">
                  {LEAD_TIME_CHOICES.map((minutes) => {
                    const on = config.reminderTimes.includes(minutes);
                    return (
                      <button
                        key={minutes}
                        type="button"
                        class={on ? "chip on" : "chip"}
                        aria-pressed={on}
                        onClick={() => onChip(minutes)}
                      >
                        {on && <Check size={10} strokeWidth={3} />}
                        {leadTimeLabel(minutes)}
                      </button>
                    );
                  })}
                </div>
              </div>
              <div class="vstack" style={{ gap: "6px" }}>
                <span class="option-label">
                  <Volume2 size={11} /> Sound
                </span>
                <div class="hstack" style={{ gap: "8px" }}>
                  <select
                    class="select"
                    aria-label="Sound"
                    style={{ width: "110px" }}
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
                <div class="hstack caption" style={{ gap: "8px" }}>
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
            <span class="caption secondary hstack" style={{ gap: "4px", alignItems: "flex-start" }}>
              <CircleUser size={12} style={{ flexShrink: 0, marginTop: "1px" }} />
              <AccountText text={calendar.accountName} />
            </span>
          )}
          <div class="hstack" style={{ gap: "8px", justifyContent: "flex-end" }}>
            {active && (
              <button type="button" class="panel-button" onClick={preview}>
                <CirclePlay size={12} /> Preview
              </button>
            )}
            <button
              type="button"
              class="panel-button"
              style={{ "--pb-tint": "var(--red)" }}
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

function GroupIcon(props: { calendarId: string; accountName: string }) {
  if (GoogleCalendarKey.parse(props.calendarId)) return <AccountAvatar text={props.accountName} size={18} color={avatarColor(props.accountName)} />;
  if (MicrosoftCalendarKey.parse(props.calendarId)) {
    return <AccountAvatar text={props.accountName} size={18} color={MICROSOFT_AVATAR_COLOR} />;
  }
  return <IconTile icon={Calendar} color={PURPLE} size={18} />;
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
    <div class="vstack" style={{ gap: "6px", alignItems: "flex-start" }}>
      <button type="button" class="btn small" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <X size={12} /> : <Plus size={12} />}
        {open ? "Close" : "Add Calendar"}
      </button>
      {open && (
        <div
          class="glass-card vstack"
          data-testid="calendar-picker"
          style={{ width: "100%", paddingBottom: "6px", animation: "tab-in 0.2s ease-out" }}
        >
          {groups.length === 0 ? (
            <span class="caption secondary hstack" style={{ gap: "4px", padding: "12px" }}>
              <CircleCheck size={12} /> All your calendars are added.
            </span>
          ) : (
            groups.map(([accountName, calendars]) => (
              <div key={accountName} class="vstack">
                <span class="caption secondary hstack" style={{ gap: "8px", fontWeight: 600, padding: "10px 12px 2px" }}>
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
                    <span class="color-dot" style={{ background: calendar.color }} />
                    <span style={{ flex: 1, minWidth: 0 }}>{calendar.title}</span>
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

// ---- General -------------------------------------------------------------------------------------

export function LaunchAtStartupRow() {
  const store = useStore(useSettingsDeps().autostart);
  useEffect(() => {
    void store.refresh();
  }, [store]);
  const unusual = store.state !== null && store.state !== "enabled" && store.state !== "disabled";
  return (
    <div class="settings-row" data-row="launch-at-startup">
      <IconTile icon={Power} color={GREY} />
      <RowText title="Launch at startup" caption={store.caption} captionColor={unusual ? "var(--orange)" : undefined} />
      <Switch
        label="Launch at startup"
        on={store.isOn}
        disabled={!store.canToggle}
        onChange={(on) => void store.setEnabled(on)}
      />
    </div>
  );
}

export function PreviewReminderRow() {
  const deps = useSettingsDeps();
  return (
    <div class="settings-row" data-row="preview">
      <IconTile icon={Monitor} color={PURPLE} />
      <RowText title="Preview reminder" caption="Show the full-screen overlay now" />
      <button type="button" class="btn small" onClick={() => void deps.showTestReminder()}>
        Preview
      </button>
    </div>
  );
}

export function FullScreenRow() {
  const settings = useStore(useSettingsDeps().appSettings);
  const title = "Show over full-screen apps and presentations";
  return (
    <div class="settings-row" data-row="full-screen">
      <IconTile icon={Presentation} color="var(--orange)" />
      <RowText
        title={title}
        caption={
          settings.showOverFullScreen
            ? "Reminders take over the screen even while you present or play."
            : "While you present or use a full-screen app, you get a notification and the reminder waits until you’re done."
        }
      />
      <Switch label={title} on={settings.showOverFullScreen} onChange={(on) => settings.setShowOverFullScreen(on)} />
    </div>
  );
}

function isWakeStatus(value: unknown): value is WakeTimerStatus {
  return typeof value === "object" && value !== null && typeof (value as { supported?: unknown }).supported === "boolean";
}

/** The last power-plan reading: at mount and at every "panel-shown" while mounted. */
function useWakeStatus(): { status: WakeTimerStatus | null; checked: boolean } {
  const { bridge } = useSettingsDeps();
  const [reading, setReading] = useState<{ status: WakeTimerStatus | null; checked: boolean }>({ status: null, checked: false });
  useEffect(() => {
    let mounted = true;
    let unlisten: (() => void) | null = null;
    const read = () => {
      bridge.wakeTimerStatus().then(
        (answer) => {
          if (mounted) setReading({ status: isWakeStatus(answer) ? answer : null, checked: true });
        },
        () => {
          if (mounted) setReading({ status: null, checked: true });
        },
      );
    };
    read();
    bridge.onPanelShown(() => read()).then(
      (stop) => {
        // A row that went before its registration completed undoes the registration here.
        if (mounted) unlisten = stop;
        else stop();
      },
      () => undefined,
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, [bridge]);
  return reading;
}

function FixStepsList(props: { status: WakeTimerStatus | null; lead: string | null }) {
  const fix = wakeFixSteps(props.status);
  return (
    <div class="vstack caption secondary" style={{ gap: "2px", marginTop: "6px" }} data-testid="wake-fix-steps">
      {props.lead && <span>{props.lead}</span>}
      <ol style={{ margin: 0, paddingLeft: "16px", display: "flex", flexDirection: "column", gap: "1px" }}>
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
      <button
        type="button"
        class="link caption hstack"
        style={{ gap: "2px", alignSelf: "flex-start" }}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <ChevronRight size={11} style={{ transform: open ? "rotate(90deg)" : "none", transition: "transform 0.2s ease" }} />
        How to enable
      </button>
      {open && <FixStepsList status={props.status} lead={null} />}
    </div>
  );
}

export function WakePcRow() {
  const deps = useSettingsDeps();
  const wake = useStore(deps.wake);
  const { status, checked } = useWakeStatus();
  const summary = describeWakeStatus(checked ? status : null);
  const title = "Wake my PC for reminders";
  const enabled = wake.enabled;
  return (
    <div class="settings-row" style={{ alignItems: "flex-start" }} data-row="wake">
      <IconTile icon={Moon} color="var(--blue)" filled />
      <div class="vstack" style={{ flex: 1, minWidth: 0, gap: "2px" }}>
        <div class="hstack" style={{ gap: "8px" }}>
          <span class="subheadline" style={{ flex: 1 }}>
            {title}
          </span>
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
              class="caption hstack"
              data-testid="wake-status-row"
              style={{ gap: "4px", marginTop: "4px", color: summary.allowed ? "var(--green)" : "var(--orange)" }}
            >
              {summary.allowed ? <CircleCheck size={11} /> : <CircleX size={11} />}
              {summary.allowed ? "Wake alarms: Allowed" : "Wake alarms: Not allowed"}
            </span>
            {summary.fix && (
              <div class="vstack caption secondary" style={{ gap: "2px", marginTop: "6px" }} data-testid="wake-fix-steps">
                <span>{summary.fix}</span>
                {summary.command && (
                  <code class="wake-command" style={{ userSelect: "text", WebkitUserSelect: "text", overflowWrap: "anywhere" }}>
                    {summary.command}
                  </code>
                )}
              </div>
            )}
            {summary.note && (
              <span class="caption tertiary" style={{ marginTop: "4px" }}>
                {summary.note}
              </span>
            )}
          </>
        )}
        {enabled && summary.kind === "known" && (
          <>
            <button
              type="button"
              class="btn small"
              style={{ marginTop: "4px", alignSelf: "flex-start" }}
              onClick={() => void deps.bridge.openPowerSettings().catch(() => undefined)}
            >
              Open Power Options
            </button>
            {summary.rows.map((row, index) => (
              <span
                key={row.label}
                class="caption hstack"
                data-testid="wake-status-row"
                style={{ gap: "4px", marginTop: index === 0 ? "4px" : undefined, color: row.allowed ? "var(--green)" : "var(--orange)" }}
              >
                {row.allowed ? <CircleCheck size={11} /> : <CircleX size={11} />}
                {`${row.label}: ${row.text}`}
              </span>
            ))}
            {summary.allAllowed ? <WakeFixSteps status={status} /> : <FixStepsList status={status} lead={summary.fix} />}
            {summary.note && (
              <span class="caption tertiary" style={{ marginTop: "4px" }}>
                {summary.note}
              </span>
            )}
          </>
        )}
      </div>
    </div>
  );
}

function FooterLinks() {
  const deps = useSettingsDeps();
  const { websiteUrl, feedbackEmail } = deps;
  // A build without a web site or a feedback address offers neither link rather than dead ones.
  const privacy = websiteUrl === null ? null : () => void deps.bridge.openExternal(`${websiteUrl}/privacy`).catch(() => undefined);
  const feedback =
    feedbackEmail === null
      ? null
      : () =>
          void sendFeedback({
            recipient: feedbackEmail,
            userAgent: deps.userAgent,
            openExternal: (url) => deps.bridge.openExternal(url),
            systemInfo: deps.bridge.systemInfo,
          }).catch(() => undefined);
  if (!privacy && !feedback) return null;
  return (
    <div class="footer-links">
      {feedback && (
        <button type="button" class="link caption hstack" style={{ gap: "4px" }} onClick={feedback}>
          <MessageCircle size={11} fill="currentColor" /> Send Feedback
        </button>
      )}
      {feedback && privacy && <span class="secondary">·</span>}
      {privacy && (
        <button type="button" class="link caption" onClick={privacy}>
          Privacy Policy
        </button>
      )}
    </div>
  );
}
