import { describe, expect, it } from "vitest";
import { locationUrl } from "../actions";
import { AVATAR_PALETTE, avatarColor } from "./AccountAvatar";
import { clockFace, nextUpState, soonNote } from "./nextUp";

const START = new Date("2026-03-02T15:00:00Z");
const END = new Date("2026-03-02T15:30:00Z");
const at = (offsetMs: number) => new Date(START.getTime() + offsetMs);

describe("the next event's card", () => {
  it.each([
    ["59 s before", at(-59_000), false, { label: "Up next · starting now", pulsing: true, progress: 1 - 59_000 / 3_600_000 }],
    ["9 min before", at(-540_000), false, { label: "Up next · in 9 min", pulsing: true, progress: 0.85 }],
    ["10 min before", at(-600_000), false, { label: "Up next · in 10 min", pulsing: false, progress: 1 - 600_000 / 3_600_000 }],
    ["61 min before", at(-3_660_000), false, { label: "Up next · in 1 hr, 1 min", pulsing: false, progress: null }],
    ["tomorrow, 61 min before", at(-3_660_000), true, { label: "Tomorrow · in 1 hr, 1 min", pulsing: false, progress: null }],
    ["tomorrow, 30 s before", at(-30_000), true, { label: "Tomorrow · starting now", pulsing: true, progress: 1 - 30_000 / 3_600_000 }],
    ["at the start", at(0), false, { label: "Now · ends in 30 min", pulsing: true, progress: 0 }],
    ["half-way", at(900_000), false, { label: "Now · ends in 15 min", pulsing: true, progress: 0.5 }],
    ["ended since the last fetch", at(2_400_000), false, { label: "Now · ends in 1 min", pulsing: true, progress: 1 }],
  ])("%s", (_name, now, isTomorrow, expected) => {
    const state = nextUpState(START, END, now, isTomorrow);
    expect(state.label).toBe(expected.label);
    expect(state.pulsing).toBe(expected.pulsing);
    if (expected.progress === null) expect(state.progress).toBeNull();
    else expect(state.progress).toBeCloseTo(expected.progress, 9);
  });

  it("has no bar for an event without length", () => {
    expect(nextUpState(START, START, at(1000), false).progress).toBeNull();
  });
});

describe("a row's time-to-start note", () => {
  it.each([
    ["an hour before", at(-3_600_000), "· in 1 hr"],
    ["1 ms short of 2 hours before", at(-7_199_999), "· in 2 hr"],
    ["2 hours before", at(-7_200_000), null],
    ["started", at(0), null],
  ])("%s", (_name, now, note) => {
    expect(soonNote(START, now)).toBe(note);
  });
});

describe("what the Events tab's clock changes on the screen", () => {
  // The card's event, then a row two and a half hours after it: its note appears half an hour before the start.
  const card = { startDate: START, endDate: END };
  const row = { startDate: at(9_000_000), endDate: at(10_800_000) };
  const list = [card, row];

  it.each([
    // Ticks 15 s apart: the same minute still to go, no bar, no pulse, no note.
    ["two hours ahead, within a minute", list, at(-7_260_000), at(-7_245_000), false],
    ["an empty day", [], at(-7_260_000), at(600_000), false],
    ["tomorrow's first event, within a minute", [card], at(-7_260_000), at(-7_245_000), false],
  ])("stays the same for %s", (_name, events, earlier, later, isTomorrow) => {
    expect(clockFace(events, isTomorrow, later)).toBe(clockFace(events, isTomorrow, earlier));
  });

  it.each([
    ["the card's minutes", [card], at(-7_260_000), at(-7_200_000)],
    ["the bar appearing an hour before", [card], at(-3_600_000), at(-3_585_000)],
    ["the bar filling", [card], at(-1_800_000), at(-1_785_000)],
    ["the pulse starting ten minutes before", [card], at(-600_000), at(-585_000)],
    ["the card starting", [card], at(-15_000), at(0)],
    // The card's meeting has ended (a full bar, "ends in 1 min") at both times.
    ["a row's note appearing two hours before its start", list, at(1_800_000), at(1_815_000)],
    ["a row's minutes", list, at(3_600_000), at(3_660_000)],
  ])("changes with %s", (_name, events, earlier, later) => {
    expect(clockFace(events, false, later)).not.toBe(clockFace(events, false, earlier));
  });

  it("changes when the card turns to tomorrow's", () => {
    expect(clockFace([card], true, at(-7_260_000))).not.toBe(clockFace([card], false, at(-7_260_000)));
  });
});

describe("the account avatar's colour", () => {
  it.each([
    // h = 97 → 97 % 8 = 1
    ["a", "#30d158"],
    ["A", "#30d158"],
    // h = 97·31 + 98 = 3105 → 1
    ["ab", "#30d158"],
    // h = 98 → 2
    ["b", "#ff9f0a"],
    // Long texts wrap modulo 2^32 instead of losing precision.
    ["jane.doe@example.com", AVATAR_PALETTE[hashOf("jane.doe@example.com") % 8]],
    ["Ünïcode.ÜSER@example.com", AVATAR_PALETTE[hashOf("ünïcode.üser@example.com") % 8]],
    // A character outside the basic plane counts once, by its first UTF-16 unit (0xd83d): h = 55357 → 5
    ["😀", "#64d2ff"],
  ])("%s", (text, colour) => {
    expect(avatarColor(text)).toBe(colour);
  });
});

// An independent reference with big integers, so the 32-bit arithmetic is checked, not restated.
function hashOf(text: string): number {
  let h = 0n;
  for (const ch of text) h = (h * 31n + BigInt(ch.charCodeAt(0))) % 2n ** 32n;
  return Number(h);
}

describe("where a location opens", () => {
  it.each([
    ["a web address as it is", "https://maps.example.com/place?id=1", "https://maps.example.com/place?id=1"],
    ["plain text as a maps search", "Conference Room A", "https://www.bing.com/maps?q=Conference%20Room%20A"],
    ["the unreserved marks untouched", "A-z_0.9!~*'()", "https://www.bing.com/maps?q=A-z_0.9!~*'()"],
    ["reserved characters escaped", "R&D #2/3 ?=+,;:@$", "https://www.bing.com/maps?q=R%26D%20%232%2F3%20%3F%3D%2B%2C%3B%3A%40%24"],
    ["UTF-8 bytes in upper-case hex", "Café — Zürich", "https://www.bing.com/maps?q=Caf%C3%A9%20%E2%80%94%20Z%C3%BCrich"],
  ])("%s", (_name, location, url) => {
    expect(locationUrl(location)).toBe(url);
  });
});
