import { describe, expect, it } from "vitest";
import { findMeetingLink, formatDuration, formatTimeRange, formatTime, longTextTitle, meetingJoinLabel, textBreakParts } from "./format";

const MIN = 60_000;
const T0 = Date.UTC(2026, 0, 6, 9, 0, 0);

describe("formatDuration", () => {
  it.each([
    ["30 seconds", 30_000, "1 min"],
    ["no time at all", 0, "1 min"],
    ["a negative span", -5 * MIN, "1 min"],
    ["one minute exactly", MIN, "1 min"],
    ["59 minutes and a second", 59 * MIN + 1000, "1 hr"],
    ["60 minutes", 60 * MIN, "1 hr"],
    ["61 minutes", 61 * MIN, "1 hr, 1 min"],
    ["60 minutes and 1 second", 60 * MIN + 1000, "1 hr, 1 min"],
    ["125 minutes", 125 * MIN, "2 hr, 5 min"],
    ["a whole day", 24 * 60 * MIN, "24 hr"],
  ])("%s", (_name, span, want) => {
    expect(formatDuration(T0 + span, T0)).toBe(want);
    expect(formatDuration(new Date(T0 + span), new Date(T0))).toBe(want);
  });
});

describe("formatTimeRange", () => {
  it("joins the two local times with a spaced hyphen", () => {
    expect(formatTimeRange(T0, T0 + 30 * MIN)).toBe(`${formatTime(T0)} - ${formatTime(T0 + 30 * MIN)}`);
    expect(formatTime(T0)).toMatch(/\d{2}/);
  });
});

describe("findMeetingLink", () => {
  it.each<[string, (string | null | undefined)[], string | null]>([
    [
      "a room name first, a Meet address in the second text",
      ["Room 4.12 (Oslo)", "Join at https://meet.google.com/abc-defg-hij today"],
      "https://meet.google.com/abc-defg-hij",
    ],
    [
      "pattern order wins over position",
      ["https://teams.microsoft.com/l/meetup-join/abc then https://acme.zoom.us/j/123456789"],
      "https://acme.zoom.us/j/123456789",
    ],
    ["Zoom without a sub-domain", ["https://zoom.us/j/123456789"], null],
    ["Zoom with a fragment", ["https://us02web.zoom.us/j/8123?pwd=Ab.c1#success"], "https://us02web.zoom.us/j/8123?pwd=Ab.c1"],
    [
      "Teams with percent-escapes in its path and query, whole",
      ["https://teams.microsoft.com/l/meetup-join/19%3ameeting_ZTk%40thread.v2/0?context=%7b%22Tid%22%3a%22a1%22%7d end"],
      "https://teams.microsoft.com/l/meetup-join/19%3ameeting_ZTk%40thread.v2/0?context=%7b%22Tid%22%3a%22a1%22%7d",
    ],
    ["escapes in capitals", ["https://acme.zoom.us/j/8123?pwd=Ab%2Fc%3D"], "https://acme.zoom.us/j/8123?pwd=Ab%2Fc%3D"],
    ["a percent sign without digits ends the link", ["https://acme.zoom.us/j/8123%"], "https://acme.zoom.us/j/8123"],
    ["a percent sign with one digit ends the link", ["https://acme.webex.com/meet/jd%4 now"], "https://acme.webex.com/meet/jd"],
    ["a percent sign with a non-hexadecimal digit ends it", ["https://join.skype.com/abc%2G"], "https://join.skype.com/abc"],
    ["an escape ends at its two digits", ["https://acme.zoom.us/j/1%41%4"], "https://acme.zoom.us/j/1%41"],
    ["inside surrounding punctuation", ['Link: <https://acme.zoom.us/j/42>, "thanks"'], "https://acme.zoom.us/j/42"],
    ["inside parentheses with a comma", ["(https://meet.google.com/xyz-abcd-efg), see you"], "https://meet.google.com/xyz-abcd-efg"],
    ["a scheme in capitals and a mixed-case host", ["HTTPS://Meet.Google.com/ABC-defg-HIJ"], "HTTPS://Meet.Google.com/ABC-defg-HIJ"],
    ["non-Latin text around the link", ["会议链接：https://acme.zoom.us/j/99887766 请准时参加"], "https://acme.zoom.us/j/99887766"],
    [
      "Cyrillic text right after a Meet path continues it",
      ["https://meet.google.com/abc-defgвстреча"],
      "https://meet.google.com/abc-defgвстреча",
    ],
    ["a plus sign ends the path", ["https://acme.webex.com/meet/jane+doe"], "https://acme.webex.com/meet/jane"],
    ["Webex", ["dial https://acme.webex.com/acme/j.php?MTID=m1"], "https://acme.webex.com/acme/j.php?MTID=m1"],
    ["GoToMeeting", ["https://global.gotomeeting.com/join/123456789"], "https://global.gotomeeting.com/join/123456789"],
    ["Skype", ["https://join.skype.com/abcDEF"], "https://join.skype.com/abcDEF"],
    ["Meet on a look-alike host", ["https://meet.google.com.evil.example/abc"], null],
    ["no link at all", ["Lunch", "", null, undefined], null],
    ["an empty list", [], null],
  ])("%s", (_name, texts, want) => {
    expect(findMeetingLink(texts)).toBe(want);
  });
});

describe("meetingJoinLabel", () => {
  it.each([
    ["https://us02web.zoom.us/j/1", "Join Zoom"],
    ["https://meet.google.com/abc-defg-hij", "Join Meet"],
    ["https://teams.microsoft.com/l/meetup-join/1", "Join Teams"],
    ["https://acme.webex.com/j.php", "Join Webex"],
    ["https://global.gotomeeting.com/join/1", "Join Meeting"],
    ["HTTPS://ACME.ZOOM.US/j/1", "Join Zoom"],
    ["not an address", "Join Meeting"],
    ["", "Join Meeting"],
  ])("%s", (link, want) => {
    expect(meetingJoinLabel(link)).toBe(want);
  });
});

describe("account text", () => {
  it("gives a title only beyond 60 UTF-16 code units", () => {
    expect(longTextTitle("a".repeat(60))).toBeUndefined();
    expect(longTextTitle("a".repeat(61))).toBe("a".repeat(61));
    // An emoji is two code units, so 30 of them are 60 and 31 are over the limit.
    expect(longTextTitle("😀".repeat(30))).toBeUndefined();
    expect(longTextTitle("😀".repeat(31))).toBeDefined();
  });

  it.each([
    ["jane.doe@mail.example.com", ["jane", ".doe@", "mail", ".example", ".com"]],
    ["@start", ["@", "start"]],
    ["end.", ["end", "."]],
    ["a@@b..c", ["a@", "@", "b", ".", ".c"]],
    ["plain", ["plain"]],
    ["", []],
  ])("splits %s after every at sign and before every full stop", (text, want) => {
    expect(textBreakParts(text)).toEqual(want);
    expect(textBreakParts(text).join("")).toBe(text);
  });
});
