// The reminder page in Chromium at the logical screen sizes it meets: every part of it on the
// screen and none over another, with the longest texts the page lets through.
import { mkdirSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { OverlayPayload } from "../../src/shared/bridge";
import { PRODUCTION_SITE, RESULTS_DIR, launchChromium, serveSite, type LaunchedBrowser, type StaticServer } from "./support";

let server: StaticServer;
let chromium: LaunchedBrowser;

beforeAll(async () => {
  mkdirSync(RESULTS_DIR, { recursive: true });
  server = await serveSite(PRODUCTION_SITE, null);
  chromium = await launchChromium();
});

afterAll(async () => {
  await chromium?.close();
  await server?.close();
});

// The title shows two lines at most and the location one, each cut with an ellipsis; the calendar
// name gives way to the time in the chip. Longer texts than these show no more.
const WORDS = "Quarterly planning review with the regional leadership team and external partners ";
const START_IN_MS = (60 + 45) * 60_000 + 30_000; // "1 hr, 45 min", the widest countdown

function longestPayload(now: number): OverlayPayload {
  const start = now + START_IN_MS;
  return {
    eventId: "m1",
    title: WORDS.repeat(6),
    startDate: new Date(start).toISOString(),
    startMs: start,
    endDate: new Date(start + 3_600_000).toISOString(),
    location: `Building 7, ${WORDS.repeat(4)}`,
    meetingLink: "https://example.com/meeting/123",
    calendar: "Engineering leadership shared calendar of the whole department",
    calendarColor: "#ff9f0a",
    formattedTime: "11:45 AM - 12:45 PM",
    canSnooze: true,
    soundName: null,
    repeatSound: false,
    repeatDuration: null,
    isTest: false,
  };
}

// The desktop shell's command channel, handing the overlay its payload.
const shellWith = (payload: OverlayPayload) => `
  window.__CHIMEWELL__ = {
    shell: true,
    label: "overlay-1",
    invoke: (cmd) => Promise.resolve(cmd === "overlay_payload" ? ${JSON.stringify(payload)} : null),
    listen: () => Promise.resolve(() => {}),
  };
`;

interface Box {
  name: string;
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** The boxes of what the reminder shows, once its content has settled. */
async function placedParts(page: Page): Promise<Box[]> {
  await page.locator(".overlay-title").waitFor();
  await page.waitForFunction(() => document.querySelector(".overlay-content")!.getAnimations().length === 0);
  return page
    .locator(
      ".overlay-chip, .overlay-title, .overlay-countdown, .overlay-caption, .overlay-location, .overlay-snooze-label, .overlay-button",
    )
    .evaluateAll((nodes) =>
      nodes.map((node) => {
        const { left, top, right, bottom } = node.getBoundingClientRect();
        return { name: `${node.className}: ${(node.textContent ?? "").slice(0, 20)}`, left, top, right, bottom };
      }),
    );
}

// Parts closer than this touch: a click meant for one may land on the other.
const APART = 6;
const overlap = (a: Box, b: Box) =>
  a.left - APART < b.right && b.left < a.right + APART && a.top - APART < b.bottom && b.top < a.bottom + APART;

describe("the reminder on small and large screens", () => {
  it.each([
    [960, 540], // 1920×1080 at a scale of 2
    [1024, 768],
    [1366, 768],
    [3840, 2160],
  ])("keeps every part on a %i×%i screen and apart from the others", async (width, height) => {
    const page = await chromium.newPage({ colorScheme: "dark" });
    try {
      await page.setViewportSize({ width, height });
      await page.route(
        (url) => !url.href.startsWith(server.origin),
        (route) => route.fulfill({ status: 200, contentType: "application/json", body: "{}" }),
      );
      await page.addInitScript(shellWith(longestPayload(Date.now())));
      await page.goto(`${server.origin}/overlay.html`);
      const parts = await placedParts(page);
      await page.screenshot({ path: `${RESULTS_DIR}/overlay-${width}x${height}.png` });

      expect(parts.map((p) => p.name.split(":")[0])).toEqual([
        "overlay-chip",
        "overlay-title line-clamp-2",
        "overlay-countdown",
        "overlay-caption",
        "overlay-location hstack",
        "overlay-button large tinted",
        "overlay-button large",
        "overlay-snooze-label",
        "overlay-button",
        "overlay-button",
        "overlay-button",
      ]);
      const outside = parts.filter((p) => p.left < 0 || p.top < 0 || p.right > width || p.bottom > height);
      expect(outside.map((p) => p.name)).toEqual([]);
      const touching = parts.flatMap((a, i) =>
        parts
          .slice(i + 1)
          .filter((b) => overlap(a, b))
          .map((b) => `${a.name} / ${b.name}`),
      );
      expect(touching).toEqual([]);
    } finally {
      await page.close();
    }
  });
});
