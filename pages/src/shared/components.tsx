// The small components that both pages share. They draw with the shared style sheet's classes.
import { Fragment, type ComponentChildren } from "preact";
import type { CSSProperties } from "preact";
import type { LucideIcon } from "lucide-preact";
import { longTextTitle, textBreakParts } from "./format";
import "./styles/components.css";

export function IconTile(props: { icon: LucideIcon; color: string; size?: number; filled?: boolean }) {
  const { icon: Icon, color, size = 22, filled = false } = props;
  return (
    <span class="icon-tile" style={{ width: `${size}px`, height: `${size}px`, borderRadius: `${0.28 * size}px`, "--tile": color }}>
      <Icon size={0.56 * size} strokeWidth={2.4} fill={filled ? "currentColor" : "none"} />
    </span>
  );
}

export function PulsingDot(props: { color: string; pulsing: boolean; size?: number }) {
  const { color, pulsing, size = 8 } = props;
  return (
    <span class={pulsing ? "pulsing-dot pulsing" : "pulsing-dot"} style={{ width: `${size}px`, height: `${size}px`, background: color }} />
  );
}

export function ProgressBar(props: { value: number; color: string }) {
  // NaN draws as empty; anything outside 0..1 is clamped so the fill never overflows its track.
  const value = Number.isNaN(props.value) ? 0 : Math.min(1, Math.max(0, props.value));
  return (
    <div class="progress-bar" role="progressbar" aria-valuemin={0} aria-valuemax={1} aria-valuenow={value}>
      <div
        class="progress-bar-fill"
        style={{
          width: `max(6px, ${value * 100}%)`,
          background: `linear-gradient(to right, color-mix(in srgb, ${props.color} 75%, white), ${props.color})`,
        }}
      />
    </div>
  );
}

export function Switch(props: { on: boolean; onChange: (on: boolean) => void; label: string; disabled?: boolean }) {
  const { on, onChange, label, disabled = false } = props;
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      class={on ? "switch on" : "switch"}
      onClick={() => onChange(!on)}
    />
  );
}

export function SectionHeader(props: { children?: ComponentChildren }) {
  return <div class="section-header">{props.children}</div>;
}

export function Divider(props: { inset?: number }) {
  const { inset = 12 } = props;
  return <div class="divider" style={{ marginLeft: `${inset}px` }} />;
}

/**
 * An account name or e-mail address: clamped to two lines with the full text as tooltip when it is
 * long, and wrapping only after "@" and before "." where it has to.
 */
export function AccountText(props: { text: string; class?: string; style?: CSSProperties }) {
  const title = longTextTitle(props.text);
  const classes = ["account-text", props.class, title !== undefined ? "line-clamp-2" : undefined].filter(Boolean).join(" ");
  const parts = textBreakParts(props.text);
  return (
    <span class={classes} style={props.style} title={title}>
      {parts.map((part, index) => (
        <Fragment key={index}>
          {index > 0 && <wbr />}
          {part}
        </Fragment>
      ))}
    </span>
  );
}
