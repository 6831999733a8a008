// The full-screen reminder: the event, a live countdown, and the user's one choice.
import { MapPin, Moon, Video, X } from "lucide-preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { NativeBridge, type OverlayAction, type OverlayPayload } from "../shared/bridge";
import { PulsingDot } from "../shared/components";
import { meetingJoinLabel } from "../shared/format";
import { CLOCK_MS, countdownCaption, countdownText, startSound } from "./countdown";
import { sendOverlayAction } from "./sendOverlayAction";
import { whenRevealed } from "./revealed";

export const SNOOZE_CHOICES = [5, 10, 15] as const;
const JOIN_TINT = "#0a84ff";
// The shell keeps the window off the screen until the page marks its root element: once a frame
// with the content this far into its fade-in has been drawn, so that the screen never shows the
// backdrop alone and the text is already clear when the window appears. The fade-in begins at
// this point (overlay.css): what comes before it would be drawn off the screen, where each frame
// only delays the window (a full-screen picture, 0.1-0.3 s apiece on a busy machine).
const PAINTED_OPACITY = 0.5;

export function KeyHint(props: { text: string }) {
  return <span class="key-hint">{props.text}</span>;
}

const bridgeActions = {
  openExternal: (url: string) => NativeBridge.openExternal(url),
  emitOverlayAction: (action: OverlayAction) => NativeBridge.emitOverlayAction(action),
  destroyCurrentWindow: () => NativeBridge.destroyCurrentWindow(),
  error: (...parts: unknown[]) => console.error(...parts),
};

function buttonHasFocus(): boolean {
  return document.activeElement instanceof HTMLButtonElement;
}

function playSound(name: string): void {
  // The answer does not matter and a failure is not the user's concern.
  NativeBridge.playSound(name).catch(() => undefined);
}

export function OverlayView(props: { payload: OverlayPayload }) {
  const { payload } = props;
  // Wall-clock milliseconds when the window came on the screen with the content; null before.
  const shownAt = useRef<number | null>(null);
  const [now, setNow] = useState(() => new Date());
  const acted = useRef(false);
  const content = useRef<HTMLDivElement>(null);

  const start = new Date(payload.startDate);
  const link = payload.meetingLink ?? "";
  const location = payload.location && !payload.location.startsWith("http") ? payload.location : null;

  // One action per view: the flag is set before anything is awaited, so a second key press or
  // click while the first is still being sent does nothing. Nothing acts before the reminder is on
  // the screen: the key or the click was meant for what the user sees.
  const act = (action: OverlayAction, openLink: string | null) => {
    if (acted.current || shownAt.current === null) return;
    acted.current = true;
    void sendOverlayAction(action, openLink, bridgeActions);
  };
  const dismiss = () =>
    act(
      {
        eventId: payload.eventId,
        action: "dismiss",
        timeOnScreenSeconds: Math.floor((Date.now() - (shownAt.current ?? Date.now())) / 1000),
      },
      null,
    );
  const join = () => {
    if (!link) return;
    act({ eventId: payload.eventId, action: "join" }, link);
  };
  const snooze = (minutes: number) => act({ eventId: payload.eventId, action: "snooze", minutes }, null);

  // The handlers change identity on every render; the key listener reads the latest through a ref.
  const keys = useRef({ dismiss, join });
  keys.current = { dismiss, join };

  useEffect(() => {
    const clock = setInterval(() => setNow(new Date()), CLOCK_MS);
    let stopSound = () => {};
    const stopWaiting = whenRevealed(document.documentElement, NativeBridge.isDesktopShell, () => {
      shownAt.current = Date.now();
      stopSound = startSound(payload, shownAt.current, {
        play: playSound,
        now: () => Date.now(),
        setInterval: (callback, ms) => setInterval(callback, ms),
        clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
      });
      window.focus();
    });
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        keys.current.dismiss();
      } else if (event.key === "Enter" && link && !buttonHasFocus()) {
        // A focused button takes Enter (and Space) itself, as every button does.
        event.preventDefault();
        keys.current.join();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      clearInterval(clock);
      stopWaiting();
      stopSound();
      window.removeEventListener("keydown", onKey);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per view: its payload never changes and the keys read the latest handlers through a ref
  }, []);

  // Before the first frame, which the content's fade-in begins with: an effect would run only once
  // that frame has been drawn.
  useLayoutEffect(() => {
    let frame = 0;
    const mark = () => document.documentElement.setAttribute("data-content-painted", "");
    const waitForFrame = () => {
      const shown = !content.current || Number(getComputedStyle(content.current).opacity) >= PAINTED_OPACITY;
      // The frame begun now has been drawn by the time the next one begins.
      frame = requestAnimationFrame(shown ? mark : waitForFrame);
    };
    frame = requestAnimationFrame(waitForFrame);
    return () => cancelAnimationFrame(frame);
  }, []);

  const started = start.getTime() <= now.getTime();
  return (
    <main class="overlay-root">
      <div class="overlay-dim" />
      <div
        class="overlay-glow"
        style={{
          background: `radial-gradient(circle 900px at 50% 50%, color-mix(in srgb, ${payload.calendarColor} 20%, transparent), transparent)`,
        }}
      />
      <div ref={content} class="overlay-content visible">
        <div class="overlay-chip">
          <PulsingDot color={payload.calendarColor} pulsing size={10} />
          {/* The calendar name gives way first: the time is what the chip is for. */}
          <span class="overlay-chip-text">
            <span class="overlay-chip-calendar">{payload.calendar}</span>
            <span class="overlay-chip-time">{` · ${payload.formattedTime}`}</span>
          </span>
        </div>
        <div class="overlay-spacer" />
        <div class="overlay-center">
          <div class="overlay-title line-clamp-2">{payload.title}</div>
          <div class={started ? "overlay-countdown started" : "overlay-countdown"}>{countdownText(start, now)}</div>
          <div class="overlay-caption">{countdownCaption(start, now)}</div>
          {location && (
            <div class="overlay-location hstack">
              <MapPin size={20} style={{ flexShrink: 0 }} />
              <span class="line-clamp-1">{location}</span>
            </div>
          )}
        </div>
        <div class="overlay-spacer" />
        <div class="overlay-actions">
          <div class="overlay-actions-main">
            {link && (
              <button type="button" class="overlay-button large tinted" style={{ "--tint": JOIN_TINT }} onClick={join}>
                <Video size={24} fill="currentColor" />
                <span>{meetingJoinLabel(link)}</span>
                <KeyHint text="↩" />
              </button>
            )}
            <button type="button" class="overlay-button large" onClick={dismiss}>
              <X size={24} strokeWidth={2.6} />
              <span>Dismiss</span>
              <KeyHint text="esc" />
            </button>
          </div>
          {payload.canSnooze && (
            <div class="overlay-snooze">
              <span class="overlay-snooze-label">
                <Moon size={18} />
                <span>Snooze</span>
              </span>
              {SNOOZE_CHOICES.map((minutes) => (
                <button key={minutes} type="button" class="overlay-button" onClick={() => snooze(minutes)}>
                  {minutes} min
                </button>
              ))}
            </div>
          )}
        </div>
      </div>
    </main>
  );
}
