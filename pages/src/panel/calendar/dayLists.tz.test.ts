// Runs under several time zones (see vite.config.ts): every case is tried on an ordinary day and
// on both daylight-saving days of the zone.
import { describe, expect, it } from "vitest";
import { calendarEvent as ev, daylightSavingDays, localAt } from "../testing/events";
import { localDays, selectDayList } from "./dayLists";
import { sampleEvents } from "./sampleEvents";

const ACTIVE = new Set(["cal", "other", "mock-work", "mock-personal"]);
const [springOrFirst, autumnOrSecond] = daylightSavingDays(2026);
const ORDINARY = new Date(2026, 5, 16);

describe(`local days in ${process.env.TZ}`, () => {
  it("has two daylight-saving days in 2026, one 23 and one 25 hours long (or 23.5/24.5)", () => {
    const lengths = daylightSavingDays(2026).map((d) => {
      const { today, tomorrow } = localDays(d);
      return (tomorrow.getTime() - today.getTime()) / 3_600_000;
    });
    expect(lengths).toHaveLength(2);
    expect(lengths.sort()).toEqual(process.env.TZ === "Australia/Lord_Howe" ? [23.5, 24.5] : [23, 25]);
  });

  it("starts each day at local midnight", () => {
    for (const day of [ORDINARY, springOrFirst!, autumnOrSecond!]) {
      const { today, tomorrow, dayAfter } = localDays(localAt(day, 23, 59));
      expect([today, tomorrow, dayAfter].map((d) => [d.getHours(), d.getMinutes()])).toEqual([
        [0, 0],
        [0, 0],
        [0, 0],
      ]);
      expect(tomorrow.getDate()).toBe(localAt(day, 0, 0, 1).getDate());
    }
  });
});

const days: [string, Date][] = [
  ["an ordinary day", ORDINARY],
  ["the first daylight-saving day", springOrFirst!],
  ["the second daylight-saving day", autumnOrSecond!],
];

describe.each(days)(`day lists in ${process.env.TZ} on %s`, (_, day) => {
  const ids = (events: { id: string }[]) => events.map((e) => e.id);

  it("at 10:00 lists what still runs or is to come today", () => {
    const all = [
      ev("afternoon", localAt(day, 14), localAt(day, 15)),
      ev("early", localAt(day, 9), localAt(day, 9, 30)),
      ev("running", localAt(day, 9, 30), localAt(day, 10, 30)),
      ev("tomorrow", localAt(day, 9, 0, 1), localAt(day, 10, 0, 1)),
    ];
    const result = selectDayList(all, ACTIVE, localAt(day, 10));
    expect(ids(result.events)).toEqual(["running", "afternoon"]);
    expect(result.isShowingTomorrow).toBe(false);
    expect(result.todayCount).toBe(2);
    expect(ids(result.window)).toEqual(["afternoon", "early", "running", "tomorrow"]);
    // What reminders are planned from: tomorrow's events too, whichever day is listed.
    expect(ids(result.upcoming)).toEqual(["running", "afternoon", "tomorrow"]);
  });

  it("at 23:00 with today done shows tomorrow's, earliest first", () => {
    const all = [
      ev("done", localAt(day, 9), localAt(day, 10)),
      ev("t-late", localAt(day, 13, 0, 1), localAt(day, 14, 0, 1)),
      ev("t-early", localAt(day, 9, 0, 1), localAt(day, 10, 0, 1)),
    ];
    const result = selectDayList(all, ACTIVE, localAt(day, 23));
    expect(ids(result.events)).toEqual(["t-early", "t-late"]);
    expect(result.isShowingTomorrow).toBe(true);
    expect(result.todayCount).toBe(0);
  });

  it("at 23:00 with nothing today or tomorrow is empty and not tomorrow", () => {
    const all = [ev("done", localAt(day, 9), localAt(day, 10)), ev("later", localAt(day, 9, 0, 2), localAt(day, 10, 0, 2))];
    const result = selectDayList(all, ACTIVE, localAt(day, 23));
    expect(result.events).toEqual([]);
    expect(result.isShowingTomorrow).toBe(false);
    expect(ids(result.window)).toEqual(["done"]);
  });

  it("keeps an event across midnight in today's list until it ends", () => {
    const late = ev("late", localAt(day, 23, 30), localAt(day, 0, 30, 1));
    expect(ids(selectDayList([late], ACTIVE, localAt(day, 23, 45)).events)).toEqual(["late"]);
    const nextMorning = selectDayList([late], ACTIVE, localAt(day, 0, 10, 1));
    expect(ids(nextMorning.events)).toEqual(["late"]);
    expect(nextMorning.isShowingTomorrow).toBe(false);
    expect(selectDayList([late], ACTIVE, localAt(day, 0, 30, 1)).events).toEqual([]);
  });

  it("counts an event at the very start of tomorrow as tomorrow's", () => {
    const midnight = ev("midnight", localAt(day, 0, 0, 1), localAt(day, 1, 0, 1));
    const running = ev("running", localAt(day, 22), localAt(day, 23, 30));
    expect(ids(selectDayList([midnight, running], ACTIVE, localAt(day, 23)).events)).toEqual(["running"]);
    const result = selectDayList([midnight], ACTIVE, localAt(day, 23));
    expect(ids(result.events)).toEqual(["midnight"]);
    expect(result.isShowingTomorrow).toBe(true);
  });

  it("bounds the window by the local days, whatever their length", () => {
    // The day before `day` makes `day` tomorrow, so its own length decides the window's end.
    const eve = localAt(day, 12, 0, -1);
    const all = [
      ev("ended-at-midnight", localAt(eve, 23), localAt(eve, 0, 0, 0)),
      ev("tomorrow-late", localAt(eve, 23, 30, 1), localAt(eve, 23, 45, 1)),
      ev("day-after", localAt(eve, 0, 30, 2), localAt(eve, 1, 0, 2)),
      ev("day-after-midnight", localAt(eve, 0, 0, 2), localAt(eve, 0, 15, 2)),
    ];
    const result = selectDayList(all, ACTIVE, localAt(eve, 23));
    expect(ids(result.window)).toEqual(["tomorrow-late"]);
    expect(ids(result.events)).toEqual(["tomorrow-late"]);
    expect(result.isShowingTomorrow).toBe(true);
  });

  it("keeps the first of two events with one id, and leaves out inactive calendars", () => {
    const all = [
      ev("dup", localAt(day, 15), localAt(day, 16), { calendarId: "cal", title: "first" }),
      ev("off", localAt(day, 12), localAt(day, 13), { calendarId: "switched-off" }),
      ev("dup", localAt(day, 11), localAt(day, 12), { calendarId: "other", title: "second" }),
    ];
    const result = selectDayList(all, ACTIVE, localAt(day, 10));
    expect(result.events.map((e) => e.title)).toEqual(["first"]);
  });

  it("places the sample events switched on at 09:41:27 on whole minutes", () => {
    const anchor = new Date(localAt(day, 9, 41, 0, 27).getTime() + 345);
    const clock = (d: Date) => `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
    const spans = sampleEvents(anchor).map((e) => [e.id, `${clock(e.startDate)}-${clock(e.endDate)}`, e.startDate.getSeconds()]);
    const ms = String(anchor.getTime());
    expect(spans).toEqual([
      [`mock-standup-${ms}`, "09:44-09:59", 0],
      [`mock-design-${ms}`, "10:26-11:26", 0],
      [`mock-1on1-${ms}`, "11:41-12:11", 0],
      [`mock-dentist-${ms}`, "12:41-13:41", 0],
      [`mock-yoga-${ms}`, "14:41-15:41", 0],
    ]);
    const onlyWork = selectDayList(sampleEvents(anchor), new Set(["mock-work"]), anchor);
    expect(onlyWork.events.map((e) => e.title)).toEqual(["Daily Standup", "Design Review — Q1 Launch", "1:1 with Teammate"]);
  });
});
