// A page that shows every shared component in the states the browser tests look at.
import { render } from "preact";
import { useState } from "preact/hooks";
import { Bell, Calendar, RefreshCw, Video } from "lucide-preact";
import { AccountText, Divider, IconTile, ProgressBar, PulsingDot, SectionHeader, Switch } from "../../../src/shared/components";
import { ObservableStore, useStore } from "../../../src/shared/store";
import "../../../src/panel/panel.css";
import "./harness.css";

const SIXTY = "abcdefghij".repeat(6);
const SIXTY_ONE = `${SIXTY}k`;
const LONG_EMAIL = "jane.alexandra.montgomery@calendarreminders.example.com";

class CounterStore extends ObservableStore {
  count = 0;
  increment(): void {
    this.count += 1;
    this.changed();
  }
}

const counter = new CounterStore();
// A change after the first render but before the view subscribed must still show.
queueMicrotask(() => counter.increment());

function CounterView() {
  const store = useStore(counter);
  return (
    <button class="btn small" data-testid="counter" onClick={() => store.increment()}>
      Count {store.count}
    </button>
  );
}

function SwitchRow(props: { initial: boolean; disabled?: boolean; id: string }) {
  const [on, setOn] = useState(props.initial);
  return (
    <div class="settings-row" data-testid={props.id}>
      <span class="callout">Switch {props.id}</span>
      <span class="spacer" />
      <Switch on={on} onChange={setOn} label={`Switch ${props.id}`} disabled={props.disabled} />
    </div>
  );
}

function Harness() {
  return (
    <div class="harness">
      <main class="panel" data-testid="panel">
        <div class="panel-header">
          <IconTile icon={Bell} color="#ff9f0a" size={28} filled />
          <div class="panel-header-title">
            <span class="title3">Chimewell</span>
            <span class="caption secondary">Monday, January 6</span>
          </div>
          <RefreshCw class="spin" size={14} data-testid="spin" />
        </div>
        <div class="panel-content vstack" style={{ gap: "12px" }}>
          <SectionHeader>Components</SectionHeader>
          <div class="glass-card next-up vstack" style={{ gap: "8px" }}>
            <div class="hstack" style={{ gap: "8px" }}>
              <span class="hstack" data-testid="dot">
                <PulsingDot color="#30d158" pulsing />
              </span>
              <span class="headline">Standup</span>
              <span class="spacer" />
              <span class="caption secondary tabular">in 5 min</span>
            </div>
            {[0, 0.5, 1, -0.5, 1.5].map((value) => (
              <div data-testid={`progress-${value}`} key={value}>
                <ProgressBar value={value} color="#0a84ff" />
              </div>
            ))}
          </div>
          <div class="glass-card settings-card" data-testid="settings-card">
            <SwitchRow id="off" initial={false} />
            <SwitchRow id="on" initial />
            <SwitchRow id="disabled" initial={false} disabled />
          </div>
          <Divider />
          <div class="hstack" style={{ gap: "8px" }}>
            <span class="hstack" data-testid="tile">
              <IconTile icon={Calendar} color="#0a84ff" />
            </span>
            <IconTile icon={Video} color="#bf5af2" filled />
            <button class="btn">Button</button>
            <button class="btn prominent">Join</button>
            <CounterView />
            <button class="btn small" disabled>
              Disabled
            </button>
          </div>
          <div class="account-box narrow" data-testid="account-60">
            <AccountText text={SIXTY} />
          </div>
          <div class="account-box narrow" data-testid="account-61">
            <AccountText text={SIXTY_ONE} />
          </div>
          <div class="account-box narrow" data-testid="account-email">
            <AccountText text={LONG_EMAIL} class="callout" />
          </div>
        </div>
      </main>
    </div>
  );
}

render(<Harness />, document.getElementById("root")!);
