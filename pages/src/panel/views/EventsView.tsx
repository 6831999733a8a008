// The Events tab: the next event on a card of its own, the later ones as rows, or an empty state.
import { Clock, Map as MapIcon, MapPin, Video } from "lucide-preact";
import { useEffect, useReducer, useRef } from "preact/hooks";
import { Divider, ProgressBar, PulsingDot, SectionHeader } from "../../shared/components";
import { formatTime, meetingJoinLabel } from "../../shared/format";
import { useStore } from "../../shared/store";
import { joinFromList, openLocation } from "../actions";
import { displayLocation, eventTimeRange } from "../calendar/eventText";
import type { EventManager } from "../calendar/eventManager";
import type { CalendarEvent } from "../calendar/types";
import { eventManager } from "../stores";
import { AllClearView, ConnectCalendarView } from "./EmptyStates";
import { clockFace, nextUpState, soonNote } from "./nextUp";
import { documentVisibility, startVisibleClock } from "./visibleClock";

export const EVENTS_CLOCK_MS = 15_000;

export function NextUpCard(props: { event: CalendarEvent; now: Date; isTomorrow: boolean }) {
  const { event, now, isTomorrow } = props;
  const state = nextUpState(event.startDate, event.endDate, now, isTomorrow);
  const location = displayLocation(event);
  const color = event.calendarColor;
  return (
    <div class="next-up glass-card vstack" style={{ gap: "12px", background: `color-mix(in srgb, ${color} 20%, var(--card-bg))` }}>
      <div class="hstack" style={{ gap: "7px" }}>
        <PulsingDot color={color} pulsing={state.pulsing} size={8} />
        <span class="caption secondary" style={{ fontWeight: 600 }}>
          {state.label}
        </span>
        <span class="spacer" />
      </div>
      <div class="vstack" style={{ gap: "5px", alignItems: "stretch" }}>
        <span class="title3 line-clamp-2">{event.title}</span>
        <span class="subheadline secondary hstack" style={{ gap: "5px" }}>
          <Clock size={12} />
          <span>{eventTimeRange(event)}</span>
        </span>
        {location && (
          <span class="subheadline secondary hstack" style={{ gap: "5px" }}>
            <MapPin size={12} style={{ flexShrink: 0 }} />
            <span class="line-clamp-1">{location}</span>
          </span>
        )}
      </div>
      {state.progress !== null && <ProgressBar value={state.progress} color={color} />}
      {(event.meetingLink || location) && (
        <div class="hstack" style={{ gap: "8px" }}>
          {event.meetingLink && (
            <button type="button" class="btn prominent large" style={{ flex: 1 }} onClick={() => joinFromList(event.meetingLink!)}>
              <Video size={15} fill="currentColor" />
              <span>{meetingJoinLabel(event.meetingLink)}</span>
            </button>
          )}
          {location && (
            <button
              type="button"
              class="btn large"
              style={event.meetingLink ? undefined : { flex: 1 }}
              onClick={() => openLocation(location)}
            >
              <MapIcon size={15} />
              <span>Directions</span>
            </button>
          )}
        </div>
      )}
    </div>
  );
}

export function EventRow(props: { event: CalendarEvent; now: Date }) {
  const { event, now } = props;
  const note = soonNote(event.startDate, now);
  return (
    <div class="event-row hstack">
      <span class="subheadline secondary tabular" style={{ width: "60px", fontWeight: 500, flexShrink: 0 }}>
        {formatTime(event.startDate)}
      </span>
      <span class="calendar-bar" style={{ background: event.calendarColor }} />
      <div class="vstack" style={{ gap: "2px", flex: 1, minWidth: 0 }}>
        <span class="line-clamp-1">{event.title}</span>
        <span class="caption secondary hstack" style={{ gap: "4px" }}>
          <span class="line-clamp-1">{event.calendar}</span>
          {note && <span style={{ color: "var(--orange)", whiteSpace: "nowrap", flexShrink: 0 }}>{note}</span>}
        </span>
      </div>
      {event.meetingLink && (
        <button
          type="button"
          class="btn small icon"
          title={meetingJoinLabel(event.meetingLink)}
          aria-label={meetingJoinLabel(event.meetingLink)}
          onClick={() => joinFromList(event.meetingLink!)}
        >
          <Video size={13} fill="currentColor" />
        </button>
      )}
      {event.location && (
        <button
          type="button"
          class="btn small icon"
          title="Open in Maps"
          aria-label="Open in Maps"
          onClick={() => openLocation(event.location!)}
        >
          <MapIcon size={13} />
        </button>
      )}
    </div>
  );
}

/**
 * The time the Events tab is drawn for, replaced every EVENTS_CLOCK_MS while the page is shown. A new
 * time draws the view again only when it changes what the view shows (many ticks change no text, and
 * an empty tab has none that depends on the time); a view drawn for another reason uses the last tick's.
 */
function useEventsClock(events: EventManager): Date {
  const now = useRef(new Date());
  const drawnFace = useRef("");
  drawnFace.current = clockFace(events.events, events.isShowingTomorrow, now.current);
  const [, redraw] = useReducer((draws: number) => draws + 1, 0);
  useEffect(() => {
    const tick = () => {
      now.current = new Date();
      if (clockFace(events.events, events.isShowingTomorrow, now.current) !== drawnFace.current) redraw(undefined);
    };
    return startVisibleClock(tick, EVENTS_CLOCK_MS, {
      setInterval: (callback, ms) => setInterval(callback, ms),
      clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
      ...documentVisibility,
    });
  }, [events]);
  return now.current;
}

export function EventsView() {
  const events = useStore(eventManager);
  const now = useEventsClock(events);
  useEffect(() => {
    events.fetchEvents();
  }, [events]);

  if (!events.hasAnySource) return <ConnectCalendarView />;
  const [first, ...later] = events.events;
  if (!first) return <AllClearView />;
  return (
    <div class="vstack" style={{ gap: "16px", alignItems: "stretch" }}>
      <NextUpCard event={first} now={now} isTomorrow={events.isShowingTomorrow} />
      {later.length > 0 && (
        <div class="vstack" style={{ gap: "6px", alignItems: "stretch" }}>
          <SectionHeader>{events.isShowingTomorrow ? "Later" : "Later today"}</SectionHeader>
          <div class="glass-card">
            {later.map((event, index) => (
              <div key={event.id}>
                {index > 0 && <Divider inset={12} />}
                <EventRow event={event} now={now} />
              </div>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
