// Teams invitations as the providers deliver them, read from the raw reply through the decoders and
// mappers to the link that Join opens. A classic Teams join link is full of percent-escapes.
import { describe, expect, it } from "vitest";
import { toCalendarEvent } from "../calendar/eventManager";
import type { CalendarInfo } from "../calendar/types";
import { decodeEventsPage } from "./google/decoders";
import { GoogleEventMapper } from "./google/mapping";
import { decodeGraphEventsPage } from "./microsoft/decoders";
import { MicrosoftEventMapper } from "./microsoft/mapping";

const TEAMS_JOIN =
  "https://teams.microsoft.com/l/meetup-join/19%3ameeting_OGQ1ZTE4MzItZDk0Yi00NzU1LWI2YjEtMjQ5ZGRkNzQ3ZDU1%40thread.v2/0" +
  "?context=%7b%22Tid%22%3a%2279a9c2e1-5e0f-4d7d-9a4b-6a2f3c1e8b10%22%2c%22Oid%22%3a%22d3b1f0a2-7c44-4e2b-9f51-0c8e6a1d2b34%22%7d";
const MEETING_OPTIONS =
  "https://teams.microsoft.com/meetingOptions/?organizerId=d3b1f0a2-7c44-4e2b-9f51-0c8e6a1d2b34&amp;tenantId=79a9c2e1-5e0f-4d7d-9a4b-6a2f3c1e8b10" +
  "&amp;threadId=19_meeting_OGQ1ZTE4MzItZDk0Yi00NzU1LWI2YjEtMjQ5ZGRkNzQ3ZDU1@thread.v2&amp;messageId=0&amp;language=en-US";

// The Teams block that Outlook writes into an invitation's HTML body.
const HTML_BODY = [
  "<html>",
  "<head>",
  '<meta http-equiv="Content-Type" content="text/html; charset=utf-8">',
  "</head>",
  "<body>",
  "<div>Numbers for Q2 and the hiring plan.</div>",
  "<br>",
  '<div style="width:100%;height: 20px;"><span style="white-space:nowrap;color:#5F5F5F;opacity:.36;">________________</span></div>',
  '<div class="me-email-text" lang="en-US" style="color:#252424;font-family:\'Segoe UI\',\'Helvetica Neue\',Helvetica,Arial,sans-serif;">',
  '<div style="margin-top: 24px; margin-bottom: 20px;"><span style="font-size: 24px; color:#252424">Microsoft Teams meeting</span></div>',
  '<div style="margin-bottom: 20px;"><div style="margin-top:0px; margin-bottom:0px; font-weight:bold"><span style="font-size: 14px; color:#252424">Join on your computer, mobile app or room device</span></div>',
  `<a class="me-email-headline" href="${TEAMS_JOIN}" target="_blank" rel="noreferrer noopener" style="font-size: 14px; text-decoration: underline; color: #6264a7;">Click here to join the meeting</a></div>`,
  '<div style="margin-bottom: 20px; margin-top: 20px"><span style="font-size: 14px; color:#252424">Meeting ID: </span><span style="font-size: 16px; color:#252424">245 901 337 812</span><br>',
  '<span style="font-size: 14px; color:#252424">Passcode: </span><span style="font-size: 16px; color:#252424">Xa7Ba9</span></div>',
  '<div style="margin-bottom: 24px;margin-top: 20px;"><a class="me-email-link" target="_blank" href="https://aka.ms/JoinTeamsMeeting" rel="noreferrer noopener">Learn More</a>',
  ` | <a class="me-email-link" target="_blank" href="${MEETING_OPTIONS}" rel="noreferrer noopener">Meeting options</a></div>`,
  "</div>",
  "</body>",
  "</html>",
].join("\r\n");

// The same invitation as plain text, the way Graph sends bodies when asked for text and the way a
// forwarded invitation lands in a Google event's description.
const TEXT_INVITATION = [
  "Numbers for Q2 and the hiring plan.",
  "________________________________________________________________________________",
  "Microsoft Teams meeting",
  "Join on your computer, mobile app or room device",
  `Click here to join the meeting<${TEAMS_JOIN}>`,
  "Meeting ID: 245 901 337 812",
  "Passcode: Xa7Ba9",
  "Download Teams<https://www.microsoft.com/en-us/microsoft-teams/download-app> | Join on the web<https://www.microsoft.com/microsoft-teams/join-a-meeting>",
  `Learn More<https://aka.ms/JoinTeamsMeeting> | Meeting options<${MEETING_OPTIONS.replace(/&amp;/g, "&")}>`,
  "________________________________________________________________________________",
].join("\n");

function graphReply(body: { contentType: string; content: string }) {
  return {
    "@odata.context":
      "https://graph.microsoft.com/v1.0/$metadata#users('d3b1f0a2-7c44-4e2b-9f51-0c8e6a1d2b34')/calendars('AAMkAGI1')/calendarView(id,subject,start,end,isAllDay,isCancelled,type,responseStatus,location,body,onlineMeeting,onlineMeetingUrl)",
    value: [
      {
        "@odata.etag": 'W/"ZlnW4RIAV06KYYwlrfNZvQAALfZeRQ=="',
        id: "AAMkAGI1AGAAAAAAAAAAAAAt9AHjAAA=",
        subject: "Quarterly planning sync",
        type: "singleInstance",
        isAllDay: false,
        isCancelled: false,
        responseStatus: { response: "accepted", time: "2026-03-02T08:14:00Z" },
        location: { displayName: "Microsoft Teams Meeting", locationType: "default", uniqueIdType: "unknown" },
        body,
        start: { dateTime: "2026-03-10T15:00:00.0000000", timeZone: "UTC" },
        end: { dateTime: "2026-03-10T15:45:00.0000000", timeZone: "UTC" },
        // An invitation from another organisation: Graph holds no online meeting of its own for it.
        onlineMeeting: null,
        onlineMeetingUrl: null,
      },
    ],
  };
}

const googleReply = {
  kind: "calendar#events",
  etag: '"p33ccf9hu7b8t80o"',
  summary: "ada@example.com",
  timeZone: "Europe/Berlin",
  accessRole: "owner",
  items: [
    {
      kind: "calendar#event",
      etag: '"3420551834016000"',
      id: "1k7o3j5c8mv2h0a9q4d6e8f0ts",
      status: "confirmed",
      htmlLink: "https://www.google.com/calendar/event?eid=MWs3bzNqNWM4bXYyaDBhOXE0ZDZlOGYwdHM",
      created: "2026-03-02T08:14:11.000Z",
      updated: "2026-03-02T08:18:37.008Z",
      summary: "Quarterly planning sync",
      description: TEXT_INVITATION,
      location: "Microsoft Teams Meeting",
      creator: { email: "ada@example.com", self: true },
      organizer: { email: "jane.roe@contoso.example", displayName: "Jane Roe" },
      start: { dateTime: "2026-03-10T16:00:00+01:00", timeZone: "Europe/Berlin" },
      end: { dateTime: "2026-03-10T16:45:00+01:00", timeZone: "Europe/Berlin" },
      iCalUID: "040000008200E00074C5B7101A82E00800000000D0C3B1A2D3ACDC01000000000000000010000000",
      sequence: 0,
      attendees: [
        { email: "jane.roe@contoso.example", displayName: "Jane Roe", organizer: true, responseStatus: "accepted" },
        { email: "ada@example.com", self: true, responseStatus: "accepted" },
      ],
      reminders: { useDefault: true },
      eventType: "default",
    },
  ],
};

const calendar = (id: string): CalendarInfo => ({ id, title: "Work", color: "#0a84ff", accountName: "ada@example.com" });

describe("Teams invitations through the providers to Join", () => {
  it.each([
    ["in an HTML body", { contentType: "html", content: HTML_BODY }],
    ["in a plain-text body", { contentType: "text", content: TEXT_INVITATION }],
  ])("a Graph event with the invitation %s joins with the whole link", (_name, body) => {
    const key = "microsoft:d3b1f0a2-7c44-4e2b-9f51-0c8e6a1d2b34:AAMkAGI1";
    const [graphEvent] = decodeGraphEventsPage(graphReply(body)).items;
    const mapped = MicrosoftEventMapper.map(graphEvent!, key);
    expect(mapped?.meetingLink).toBe(TEAMS_JOIN);
    expect(toCalendarEvent(mapped!, calendar(key)).meetingLink).toBe(TEAMS_JOIN);
  });

  it("a Google event whose description holds a Teams invitation joins with the whole link", () => {
    const key = "google:ada@example.com:primary";
    const [googleEvent] = decodeEventsPage(googleReply).items;
    const mapped = GoogleEventMapper.map(googleEvent!, key);
    // Google knows no conference of its own here: the events store looks in the location and notes.
    expect(mapped?.meetingLink).toBeNull();
    expect(toCalendarEvent(mapped!, calendar(key)).meetingLink).toBe(TEAMS_JOIN);
  });
});
