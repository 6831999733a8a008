// The panel and overlay pages as users see them: the production build in Chromium, with a stand-in
// for the desktop shell that records every call. Screenshots stay in test-results/ for review.
import { mkdirSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { AUDIT_CONTRAST, BLACK, WHITE, belowBar, contrast, over, parseColor, type ContrastFinding, type Rgba } from "./contrast";
import {
  PRODUCTION_SITE,
  RESULTS_DIR,
  launchChromium,
  productionPolicy,
  scriptHashes,
  serveSite,
  type LaunchedBrowser,
  type StaticServer,
} from "./support";

let server: StaticServer;
let chromium: LaunchedBrowser;

beforeAll(async () => {
  mkdirSync(RESULTS_DIR, { recursive: true });
  server = await serveSite(PRODUCTION_SITE, productionPolicy(scriptHashes(PRODUCTION_SITE)));
  chromium = await launchChromium();
});

afterAll(async () => {
  await chromium?.close();
  await server?.close();
});

interface ShellOptions {
  label: string;
  /** Local storage as the page finds it at load; values are stored as JSON. */
  storage?: Record<string, unknown>;
  /** The answer to "overlay_payload", built in the page at load from `Date.now()`. */
  payload?: string;
  /** How long "overlay_payload" takes to answer, in milliseconds. */
  payloadDelayMs?: number;
  /** "overlay_payload" answers only when the test calls `window.__sendPayload()`. */
  holdPayload?: boolean;
  /** The window comes on the screen only when the test calls `window.__reveal()`, not once the page has drawn its content. */
  holdReveal?: boolean;
  /** Answers of other commands; every other command answers null. */
  answers?: Record<string, unknown>;
}

// A stand-in for the shell's command channel: records calls, keeps the event listeners.
function fakeShell(options: ShellOptions): string {
  return `
    localStorage.clear();
    for (const [key, value] of Object.entries(${JSON.stringify(options.storage ?? {})})) {
      localStorage.setItem(key, JSON.stringify(value));
    }
    window.__calls = [];
    window.__handlers = {};
    const payload = ${options.payload ?? "null"};
    const answers = ${JSON.stringify(options.answers ?? {})};
    let sendPayload;
    const payloadSent = new Promise((done) => (sendPayload = () => done(payload)));
    window.__sendPayload = () => sendPayload();
    // As the shell does: the window comes on the screen once its page has drawn its content, and the
    // page is told so.
    window.__reveal = () => document.documentElement.setAttribute("data-revealed", "");
    if (!${options.holdReveal ?? false}) {
      const watch = new MutationObserver(() => {
        if (!document.documentElement.hasAttribute("data-content-painted")) return;
        watch.disconnect();
        window.__reveal();
      });
      watch.observe(document, { attributes: true, subtree: true, attributeFilter: ["data-content-painted"] });
    }
    window.__CHIMEWELL__ = {
      shell: true,
      label: ${JSON.stringify(options.label)},
      invoke: (cmd, args) => {
        window.__calls.push([cmd, args]);
        if (cmd === "overlay_payload") {
          if (${options.holdPayload ?? false}) return payloadSent;
          return new Promise((done) => setTimeout(() => done(payload), ${options.payloadDelayMs ?? 0}));
        }
        return Promise.resolve(cmd in answers ? answers[cmd] : null);
      },
      listen: (event, handler) => {
        const entry = (payload) => handler(payload);
        (window.__handlers[event] ??= new Set()).add(entry);
        return Promise.resolve(() => window.__handlers[event].delete(entry));
      },
    };
    window.__emit = (event, payload) => {
      for (const handler of [...(window.__handlers[event] ?? [])]) handler(payload);
    };
  `;
}

const emit = (page: Page, event: string) =>
  page.evaluate((name) => (window as unknown as { __emit: (event: string, payload: unknown) => void }).__emit(name, null), event);

type Call = [string, Record<string, unknown>];
const calls = (page: Page): Promise<Call[]> => page.evaluate(() => (window as unknown as { __calls: Call[] }).__calls);
const callsOf = async (page: Page, cmd: string) => (await calls(page)).filter(([name]) => name === cmd).map(([, args]) => args);

/** A time that stays fixed while the page's timers run on their own, or a clock that the test runs. */
type PageClock = Date | { runsFrom: Date };

async function open(
  path: string,
  shell: ShellOptions | null,
  size: { width: number; height: number },
  clock?: PageClock,
  colorScheme: "dark" | "light" = "dark",
) {
  const page = await chromium.newPage({ colorScheme });
  await page.setViewportSize(size);
  // Nothing leaves this machine.
  await page.route(
    (url) => !url.href.startsWith(server.origin),
    (route) => route.fulfill({ status: 200, contentType: "application/json", body: "{}" }),
  );
  const console: string[] = [];
  page.on("console", (message) => console.push(message.text()));
  if (clock instanceof Date) await page.clock.setFixedTime(clock);
  else if (clock) await page.clock.install({ time: clock.runsFrom });
  if (shell) await page.addInitScript(fakeShell(shell));
  await page.goto(server.origin + path);
  return { page, console };
}

const shot = (page: Page, name: string) => page.screenshot({ path: `${RESULTS_DIR}/${name}.png` });

// ---- Panel ---------------------------------------------------------------------------------------

const PANEL_SIZE = { width: 420, height: 760 };
// Local times of the machine that runs the tests, which is also the browser's zone.
const MORNING = new Date(2026, 2, 2, 9, 0, 0);
const calendarOn = (calendarId: string) => ({
  calendarId,
  reminderTimes: [1],
  soundName: null,
  repeatSound: false,
  repeatDuration: null,
  isEnabled: true,
});
const WORK_ON = [calendarOn("mock-work")];

function panelShell(storage: Record<string, unknown> = {}): ShellOptions {
  return { label: "panel", storage };
}

async function panelHeights(page: Page): Promise<number[]> {
  return (await callsOf(page, "resize_panel")).map((args) => args.height as number);
}

async function frameHeight(page: Page): Promise<number> {
  return page.locator(".panel").evaluate((el) => Math.ceil(el.getBoundingClientRect().height));
}

// What WebKit animates on a composited layer of the element's own.
const COMPOSITED = /^(opacity|transform|translate|scale|rotate|filter)$/;

/**
 * Starts an element's entrance animation again and holds it 40 ms in: the properties its keyframes
 * animate, and the element's look at that moment.
 */
function entranceEarly(page: Page, selector: string) {
  return page
    .locator(selector)
    .first()
    .evaluate((el) => {
      const element = el as HTMLElement;
      element.style.animation = "none";
      void element.offsetWidth;
      element.style.animation = "";
      const [animation] = element.getAnimations();
      if (!animation) throw new Error(`${element.className} has no entrance animation`);
      animation.pause();
      animation.currentTime = 40;
      const keyframes = (animation.effect as KeyframeEffect).getKeyframes();
      const animated = [...new Set(keyframes.flatMap((frame) => Object.keys(frame)))].filter(
        (key) => !["offset", "computedOffset", "easing", "composite"].includes(key),
      );
      const style = getComputedStyle(element);
      return { animated: animated.sort(), opacity: Number(style.opacity), top: parseFloat(style.top), scale: Number(style.scale) };
    });
}

describe("the panel page", () => {
  it("offers to connect, shows the not-configured providers, and lists sample events on request", async () => {
    const { page, console } = await open("/index.html", panelShell(), PANEL_SIZE, MORNING);
    try {
      await page.getByText("Connect a Calendar").waitFor();
      expect(console).toContain("🚀 Chimewell panel starting");
      const google = page.getByRole("button", { name: "Connect Google Account" });
      const microsoft = page.getByRole("button", { name: "Connect Microsoft Account" });
      await expect.poll(() => google.isDisabled()).toBe(true);
      expect(await microsoft.isDisabled()).toBe(true);
      // Neither sign-in is in this build: each disabled button says how to get it, and the sample
      // events lead as the one main button.
      expect(await page.locator(".empty-state").innerText()).toContain(
        "Google sign-in isn't configured in this build. Build with GOOGLE_CLIENT_ID and GOOGLE_CLIENT_SECRET to turn it on (README: Connecting a calendar).",
      );
      expect(await page.locator(".empty-state").innerText()).toContain(
        "Microsoft sign-in isn't configured in this build. Build with MICROSOFT_CLIENT_ID to turn it on (README: Connecting a calendar).",
      );
      expect(await page.locator(".empty-state .btn.prominent").allInnerTexts()).toEqual(["Use Sample Events"]);
      expect(await page.locator(".empty-state .btn").first().innerText()).toBe("Use Sample Events");
      await expect.poll(() => page.locator(".appearing-icon").evaluate((el) => el.getAnimations().length)).toBe(0);
      await shot(page, "panel-connect");
      const connectHeight = await frameHeight(page);
      await expect.poll(() => panelHeights(page).then((h) => h.at(-1))).toBe(connectHeight);

      await page.getByRole("button", { name: "Use Sample Events" }).click();
      await page.locator(".next-up").waitFor();
      expect(await page.locator(".next-up").innerText()).toContain("Daily Standup");
      expect(await page.locator(".next-up").innerText()).toContain("Up next · in 3 min");
      expect(await page.locator(".section-header").innerText()).toBe("Later today");
      expect(await page.locator(".event-row").allInnerTexts()).toEqual([
        expect.stringContaining("Design Review — Q1 Launch"),
        expect.stringContaining("1:1 with Teammate"),
      ]);
      await expect.poll(() => page.locator(".panel-content").evaluate((el) => el.getAnimations().length)).toBe(0);
      await shot(page, "panel-events");
      // The reported height followed the content.
      const eventsHeight = await frameHeight(page);
      expect(eventsHeight).not.toBe(connectHeight);
      await expect.poll(() => panelHeights(page).then((h) => h.at(-1))).toBe(eventsHeight);
    } finally {
      await page.close();
    }
  });

  it("fades its content in through its own properties, never by animating opacity or transform", async () => {
    const between = (value: number, low: number, high: number) => value > low && value < high;
    const offer = await open("/index.html", panelShell(), PANEL_SIZE, MORNING);
    try {
      await offer.page.getByText("Connect a Calendar").waitFor();
      const icon = await entranceEarly(offer.page, ".appearing-icon");
      expect(icon.animated.filter((name) => COMPOSITED.test(name))).toEqual([]);
      expect(between(icon.opacity, 0, 1)).toBe(true);
      expect(between(icon.scale, 0.6, 1)).toBe(true);
    } finally {
      await offer.page.close();
    }

    const { page } = await open(
      "/index.html",
      panelShell({ mockEventsAnchor: MORNING.toISOString(), calendarConfigs: WORK_ON }),
      PANEL_SIZE,
      MORNING,
    );
    try {
      await page.locator(".next-up").waitFor();
      const content = await entranceEarly(page, ".panel-content");
      expect(content.animated.filter((name) => COMPOSITED.test(name))).toEqual([]);
      expect(between(content.opacity, 0, 1)).toBe(true);
      expect(between(content.top, 0, 8)).toBe(true);

      const title = await entranceEarly(page, ".tab-pill-button.selected .tab-pill-title");
      expect(title.animated.filter((name) => COMPOSITED.test(name))).toEqual([]);
      expect(between(title.opacity, 0, 1)).toBe(true);
      expect(between(title.scale, 0.8, 1)).toBe(true);

      await page.getByRole("button", { name: "Settings" }).click();
      await page.locator(".config-header").first().click();
      const options = await entranceEarly(page, ".config-options");
      expect(options.animated.filter((name) => COMPOSITED.test(name))).toEqual([]);
      expect(between(options.opacity, 0, 1)).toBe(true);
      expect(between(options.top, -4, 0)).toBe(true);
    } finally {
      await page.close();
    }
  });

  it("follows the clock: the card's label and bar and the rows' notes change on the tick that changes them", async () => {
    const { page } = await open(
      "/index.html",
      panelShell({ mockEventsAnchor: MORNING.toISOString(), calendarConfigs: WORK_ON }),
      PANEL_SIZE,
      { runsFrom: new Date(MORNING.getTime() + 10_000) },
    );
    const label = () => page.locator(".next-up .caption").first().innerText();
    const bar = () => page.locator(".next-up .progress-bar-fill").evaluate((el) => (el as HTMLElement).style.width);
    try {
      await page.locator(".next-up").waitFor();
      expect(await label()).toBe("Up next · in 3 min");
      expect(await page.locator(".event-row").allInnerTexts()).toEqual([
        expect.stringContaining("· in 45 min"),
        expect.stringContaining("· in 2 hr"),
      ]);
      const barBefore = await bar();

      // One tick later: the same minutes to go, a longer bar; four ticks later, a minute less.
      await page.clock.runFor(15_000);
      expect(await label()).toBe("Up next · in 3 min");
      expect(await bar()).not.toBe(barBefore);
      await page.clock.runFor(50_000);
      expect(await label()).toBe("Up next · in 2 min");
      expect(await page.locator(".event-row").allInnerTexts()).toEqual([
        expect.stringContaining("· in 44 min"),
        expect.stringContaining("· in 1 hr, 59 min"),
      ]);
    } finally {
      await page.close();
    }
  });

  it("shows tomorrow's events late in the evening; rows join and open maps", async () => {
    const evening = new Date(2026, 2, 2, 22, 0, 0);
    const anchor = new Date(2026, 2, 3, 8, 0, 0);
    const configs = [calendarOn("mock-work"), calendarOn("mock-personal")];
    const { page } = await open(
      "/index.html",
      panelShell({ mockEventsAnchor: anchor.toISOString(), calendarConfigs: configs }),
      PANEL_SIZE,
      evening,
    );
    try {
      await page.locator(".next-up").waitFor();
      expect(await page.locator(".next-up").innerText()).toContain("Tomorrow · in 10 hr, 3 min");
      expect(await page.locator(".section-header").innerText()).toBe("Later");
      expect(await page.locator(".event-row").count()).toBe(4);
      // A day away: no orange note on any row.
      expect(await page.locator(".event-row").allInnerTexts()).not.toContainEqual(expect.stringContaining("· in"));
      await expect.poll(() => page.locator(".panel-content").evaluate((el) => el.getAnimations().length)).toBe(0);
      await shot(page, "panel-tomorrow");

      const dentist = page.locator(".event-row", { hasText: "Dentist Appointment" });
      await dentist.getByRole("button", { name: "Open in Maps" }).click();
      await page.locator(".event-row", { hasText: "1:1 with Teammate" }).getByRole("button", { name: "Join Teams" }).click();
      await expect
        .poll(() => callsOf(page, "plugin:opener|open_url"))
        .toEqual([
          { url: "https://www.bing.com/maps?q=Smile%20Dental%20Clinic" },
          { url: "https://teams.microsoft.com/l/meetup-join/abc" },
        ]);
    } finally {
      await page.close();
    }
  });

  it.each([
    ["all clear", WORK_ON, "All clear", "No more events today.", "panel-all-clear"],
    ["no calendars enabled", [], "No calendars enabled", "Add or enable a calendar in Settings.", "panel-no-calendars"],
  ])("shows %s", async (_name, configs, headline, text, file) => {
    // Every sample event of the day is over and none is tomorrow.
    const night = new Date(2026, 2, 2, 20, 0, 0);
    const anchor = new Date(2026, 2, 2, 8, 0, 0);
    const { page } = await open(
      "/index.html",
      panelShell({ mockEventsAnchor: anchor.toISOString(), calendarConfigs: configs }),
      PANEL_SIZE,
      night,
    );
    try {
      await page.locator(".empty-state .headline").waitFor();
      expect(await page.locator(".empty-state .headline").innerText()).toBe(headline);
      expect(await page.locator(".empty-state .callout").innerText()).toBe(text);
      await expect.poll(() => page.locator(".appearing-icon").evaluate((el) => el.getAnimations().length)).toBe(0);
      await shot(page, file);
    } finally {
      await page.close();
    }
  });

  it.each(["light", "dark"] as const)("keeps every text of the events list at 4.5:1 in the %s theme", async (theme) => {
    // Mid-morning, so that later rows carry their orange "in … min" notes.
    const { page } = await open(
      "/index.html",
      panelShell({ mockEventsAnchor: MORNING.toISOString(), calendarConfigs: WORK_ON }),
      PANEL_SIZE,
      new Date(MORNING.getTime() + 10 * 60_000),
      theme,
    );
    try {
      await page.locator(".next-up").waitFor();
      await expect.poll(() => page.locator(".panel-content").evaluate((el) => el.getAnimations().length)).toBe(0);
      await shot(page, `panel-events-${theme}`);
      const findings = await page.evaluate<ContrastFinding[]>(`(${AUDIT_CONTRAST})(".panel")`);
      expect(findings.map((f) => f.what)).toContainEqual(expect.stringMatching(/^· in \d+ min$/));
      expect(belowBar(findings)).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it.each([
    ["with no answer kept, plans the running meeting's reminder at once", null, 1],
    ["after a restart keeps a dismissal of the running meeting from today", "2026-03-02", 0],
    // Entries that name only their day (as earlier versions kept them) last through the next day.
    ["after a restart keeps a dismissal of the running meeting from the day before", "2026-03-01", 0],
    ["forgets a dismissal kept two days before", "2026-02-28", 1],
  ])("%s", async (_name, day, plans) => {
    const anchor = MORNING.getTime();
    const standup = `mock-standup-${anchor}`;
    const startMs = anchor + 3 * 60_000;
    const storage: Record<string, unknown> = { mockEventsAnchor: MORNING.toISOString(), calendarConfigs: WORK_ON };
    if (day) storage.reminderDecisions = { [`${standup}@${startMs}`]: { day } };
    // Seven minutes into the standup: without a kept answer its reminder is due at once.
    const { page } = await open("/index.html", panelShell(storage), PANEL_SIZE, new Date(anchor + 10 * 60_000));
    try {
      await page.locator(".next-up").waitFor();
      await expect.poll(() => callsOf(page, "timer_cancel_all").then((c) => c.length)).toBeGreaterThan(0);
      // The first planning pass runs right after the core's timers are cleared.
      await expect.poll(async () => (await callsOf(page, "timer_schedule")).length).toBeGreaterThan(0);
      const planned = (await callsOf(page, "timer_schedule")).filter((args) => args.id === standup);
      expect(planned).toHaveLength(plans);
    } finally {
      await page.close();
    }
  });

  it("shows an offered update under the header until it is put off", async () => {
    const shell = { ...panelShell(), answers: { update_check: { status: "available", version: "0.2.0", notes: "Faster calendar sync." } } };
    const { page } = await open("/index.html", shell, PANEL_SIZE, MORNING);
    try {
      await page.getByText("Connect a Calendar").waitFor();
      await emit(page, "check-for-updates");
      const banner = page.locator(".update-banner");
      await expect
        .poll(() =>
          banner
            .locator("[role=status]")
            .innerText()
            .catch(() => ""),
        )
        .toBe("Chimewell 0.2.0 is available.");
      expect(await banner.innerText()).toContain("Faster calendar sync.");
      expect(await banner.getByRole("button", { name: "Install" }).count()).toBe(1);
      await expect.poll(() => page.locator(".appearing-icon").evaluate((el) => el.getAnimations().length)).toBe(0);
      await shot(page, "panel-update");
      await expect.poll(() => panelHeights(page).then((h) => h.at(-1))).toBe(await frameHeight(page));
      await banner.getByRole("button", { name: "Later" }).click();
      await expect.poll(() => banner.count()).toBe(0);
    } finally {
      await page.close();
    }
  });

  it("returns to the Events tab and fetches again when shown, and stops growing at the scroll limit", async () => {
    const { page, console } = await open(
      "/index.html",
      panelShell({ mockEventsAnchor: MORNING.toISOString(), calendarConfigs: WORK_ON }),
      PANEL_SIZE,
      MORNING,
    );
    try {
      await page.locator(".next-up").waitFor();
      await page.getByRole("button", { name: "Settings" }).click();
      await expect.poll(() => page.locator(".tab-pill-button.selected").getAttribute("aria-label")).toBe("Settings");
      expect(await page.locator(".next-up").count()).toBe(0);
      await expect.poll(() => page.locator(".panel-content").evaluate((el) => el.getAnimations().length)).toBe(0);
      await shot(page, "panel-settings");
      const indicator = () => page.locator(".tab-pill-indicator").evaluate((el) => (el as HTMLElement).style.left);
      const settingsLeft = await indicator();

      const fetches = () => console.filter((line) => line.startsWith("📅 fetchEvents")).length;
      const before = fetches();
      await emit(page, "panel-shown");
      await page.locator(".next-up").waitFor();
      expect(await page.locator(".tab-pill-button.selected").getAttribute("aria-label")).toBe("Events");
      expect(await indicator()).not.toBe(settingsLeft);
      // One fetch from the event itself and one from the Events tab opening again.
      await expect.poll(fetches).toBeGreaterThanOrEqual(before + 2);

      // Content far taller than the limit: the frame stops at header + banner + 520 px + borders.
      await page.locator(".panel-content").evaluate((el) => {
        const filler = document.createElement("div");
        filler.style.height = "2000px";
        el.appendChild(filler);
      });
      const header = await page.locator(".panel-header").evaluate((el) => el.getBoundingClientRect().height);
      await expect.poll(() => page.locator(".panel-scroll").evaluate((el) => el.getBoundingClientRect().height)).toBe(520);
      const limit = Math.ceil(header + 520 + 2);
      expect(await frameHeight(page)).toBe(limit);
      await expect.poll(() => panelHeights(page).then((h) => h.at(-1))).toBe(limit);
      expect(Math.max(...(await panelHeights(page)))).toBe(limit);
    } finally {
      await page.close();
    }
  });
});

// ---- Overlay -------------------------------------------------------------------------------------

const SCREEN = { width: 1920, height: 1080 };

interface PayloadFields {
  startOffsetMs: number;
  meetingLink: string | null;
  location?: string | null;
  canSnooze?: boolean;
  title?: string;
  calendar?: string;
}

function overlayPayload(fields: PayloadFields): string {
  return `(() => {
    const start = Date.now() + ${fields.startOffsetMs};
    return {
      eventId: "evt-1",
      title: ${JSON.stringify(fields.title ?? "Quarterly Planning with the Platform Team")},
      startDate: new Date(start).toISOString(),
      startMs: start,
      endDate: new Date(start + 3600000).toISOString(),
      location: ${JSON.stringify(fields.location === undefined ? "Room 4.12 — North Wing" : fields.location)},
      meetingLink: ${JSON.stringify(fields.meetingLink)},
      calendar: ${JSON.stringify(fields.calendar ?? "Work")},
      calendarColor: "#bf5af2",
      formattedTime: "10:00 AM - 11:00 AM",
      canSnooze: ${fields.canSnooze ?? true},
      soundName: "chime",
      repeatSound: false,
      repeatDuration: null,
      isTest: false,
    };
  })()`;
}

const overlayShell = (payload: string, payloadDelayMs = 0): ShellOptions => ({ label: "overlay-1", payload, payloadDelayMs });

async function shown(page: Page) {
  // Inside the (stand-in) shell: once the shell has put the window on the screen.
  await page.waitForFunction(() => !window.__CHIMEWELL__ || document.documentElement.hasAttribute("data-revealed"));
  await page.locator(".overlay-content.visible").waitFor();
  await expect.poll(() => page.locator(".overlay-content").evaluate((el) => el.getAnimations().length)).toBe(0);
}

describe("the overlay page", () => {
  it("previews a test reminder outside the shell", async () => {
    const { page } = await open("/overlay.html", null, SCREEN);
    try {
      await shown(page);
      expect(await page.locator(".overlay-title").innerText()).toBe("Test Meeting - Full Screen Reminder");
      expect(await page.locator(".overlay-countdown").innerText()).toMatch(/^[34]:\d\d$/);
      expect(await page.locator(".overlay-caption").innerText()).toBe("until it starts");
      expect(await page.locator(".overlay-location").innerText()).toBe("Conference Room A");
      expect(await page.getByRole("button", { name: /Join Zoom/ }).count()).toBe(1);
      await shot(page, "overlay-preview");
    } finally {
      await page.close();
    }
  });

  it("marks its content as drawn only once the content shows, well into its fade-in", async () => {
    // The shell keeps the window off the screen until this mark; a mark set while the payload is
    // still on its way, or at the start of the fade, would put a bare backdrop on the screen.
    const payload = overlayPayload({ startOffsetMs: 60_000, meetingLink: null, title: "Weekly sync" });
    const { page } = await open("/overlay.html", { ...overlayShell(payload), holdPayload: true }, SCREEN);
    try {
      // What the page shows at the moment the mark is set, not some time later.
      await page.evaluate(() => {
        const root = document.documentElement;
        const watch = new MutationObserver(() => {
          if (!root.hasAttribute("data-content-painted")) return;
          watch.disconnect();
          const content = document.querySelector(".overlay-content");
          root.dataset.markedWith = JSON.stringify({
            opacity: content ? Number(getComputedStyle(content).opacity) : null,
            title: document.querySelector(".overlay-title")?.textContent ?? null,
          });
        });
        watch.observe(root, { attributes: true, attributeFilter: ["data-content-painted"] });
      });
      // The page has asked for its payload and drawn frames since: no mark while the payload is on its way.
      await expect.poll(() => callsOf(page, "overlay_payload")).toHaveLength(1);
      await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
      expect(await page.locator("html").getAttribute("data-content-painted")).toBeNull();
      await page.evaluate(() => (window as unknown as { __sendPayload: () => void }).__sendPayload());
      await page.locator("html[data-marked-with]").waitFor({ state: "attached" });
      const marked = JSON.parse((await page.locator("html").getAttribute("data-marked-with")) ?? "{}");
      expect(marked.title).toBe("Weekly sync");
      expect(marked.opacity).toBeGreaterThan(0.4);
    } finally {
      await page.close();
    }
  });

  it("takes no key or click, plays nothing and counts no time until the shell has shown it", async () => {
    // Drawn out of sight, or shown at the shell's bound before it drew: the user still sees what lies
    // under it (another reminder, say), and keys and clicks are meant for that.
    const loadedAt = new Date(2026, 2, 2, 9, 0, 0);
    const { page } = await open(
      "/overlay.html",
      { ...overlayShell(overlayPayload({ startOffsetMs: 60_000, meetingLink: "https://zoom.us/j/1" })), holdReveal: true },
      SCREEN,
      loadedAt,
    );
    try {
      await page.locator("html[data-content-painted]").waitFor({ state: "attached" });
      await page.keyboard.press("Escape");
      await page.keyboard.press("Enter");
      await page.getByRole("button", { name: /Dismiss/ }).click();
      await page.getByRole("button", { name: "5 min", exact: true }).click();
      expect((await calls(page)).map(([name]) => name)).toEqual(["overlay_payload"]);

      // Ten minutes later the shell shows it: the sound starts now, and its time on the screen too.
      await page.clock.setFixedTime(new Date(loadedAt.getTime() + 600_000));
      await page.evaluate(() => (window as unknown as { __reveal: () => void }).__reveal());
      await expect.poll(() => callsOf(page, "play_sound")).toEqual([{ name: "chime" }]);
      await page.keyboard.press("Escape");
      await expect.poll(() => callsOf(page, "plugin:window|destroy")).toHaveLength(1);
      expect((await callsOf(page, "plugin:event|emit_to")).map((args) => args.payload)).toEqual([
        { eventId: "evt-1", action: "dismiss", timeOnScreenSeconds: 0 },
      ]);
    } finally {
      await page.close();
    }
  });

  it("shows a started meeting with its link; Enter joins once", async () => {
    const { page } = await open(
      "/overlay.html",
      overlayShell(overlayPayload({ startOffsetMs: -120_000, meetingLink: "https://meet.google.com/abc-defg-hij" })),
      SCREEN,
    );
    try {
      await shown(page);
      expect(await page.locator(".overlay-countdown").innerText()).toBe("Now");
      expect(await page.locator(".overlay-countdown").getAttribute("class")).toContain("started");
      expect(await page.locator(".overlay-caption").innerText()).toBe("happening");
      expect(await page.locator(".overlay-chip").textContent()).toBe("Work · 10:00 AM - 11:00 AM");
      expect(await callsOf(page, "play_sound")).toEqual([{ name: "chime" }]);
      await shot(page, "overlay-started-link");

      await page.keyboard.press("Enter");
      await page.keyboard.press("Enter");
      await expect.poll(() => callsOf(page, "plugin:window|destroy")).toEqual([{ label: "overlay-1" }]);
      const sequence = (await calls(page)).map(([name]) => name).filter((name) => name.startsWith("plugin:"));
      expect(sequence).toEqual(["plugin:opener|open_url", "plugin:event|emit_to", "plugin:window|destroy"]);
      expect(await callsOf(page, "plugin:event|emit_to")).toEqual([
        { target: "panel", event: "overlay-action", payload: { eventId: "evt-1", action: "join" } },
      ]);
    } finally {
      await page.close();
    }
  });

  it("without a link: Enter does nothing, Escape twice dismisses once after 0 seconds on screen", async () => {
    // The payload takes longer than a second to arrive; that time is not on screen.
    const { page } = await open(
      "/overlay.html",
      overlayShell(overlayPayload({ startOffsetMs: -120_000, meetingLink: null, location: "https://maps.example.com/x" }), 1500),
      SCREEN,
    );
    try {
      await shown(page);
      expect(await page.locator(".overlay-location").count()).toBe(0);
      expect(await page.locator(".overlay-button.tinted").count()).toBe(0);
      await page.keyboard.press("Enter");
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      await expect.poll(() => callsOf(page, "plugin:window|destroy")).toHaveLength(1);
      expect(await callsOf(page, "plugin:event|emit_to")).toEqual([
        { target: "panel", event: "overlay-action", payload: { eventId: "evt-1", action: "dismiss", timeOnScreenSeconds: 0 } },
      ]);
      expect(await callsOf(page, "plugin:opener|open_url")).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("takes a screenshot of a started meeting without a link, and snoozes once", async () => {
    // Five and a half minutes ago: minutes are rounded up, so exactly six minutes ago reads "7 min"
    // a millisecond later.
    const { page } = await open("/overlay.html", overlayShell(overlayPayload({ startOffsetMs: -330_000, meetingLink: null })), SCREEN);
    try {
      await shown(page);
      expect(await page.locator(".overlay-caption").innerText()).toBe("started 6 min ago");
      await shot(page, "overlay-started-no-link");
      await page.getByRole("button", { name: "10 min" }).click();
      await page
        .getByRole("button", { name: /Dismiss/ })
        .click({ timeout: 2000 })
        .catch(() => undefined);
      await expect.poll(() => callsOf(page, "plugin:window|destroy")).toHaveLength(1);
      expect((await callsOf(page, "plugin:event|emit_to")).map((args) => args.payload)).toEqual([
        { eventId: "evt-1", action: "snooze", minutes: 10 },
      ]);
    } finally {
      await page.close();
    }
  });

  it("closes itself without a payload and reports nothing", async () => {
    const { page, console } = await open("/overlay.html", overlayShell("null"), SCREEN);
    try {
      await expect.poll(() => callsOf(page, "plugin:window|destroy")).toEqual([{ label: "overlay-1" }]);
      expect(console).toContain("🪟 Overlay has no payload, closing it");
      expect(await callsOf(page, "plugin:event|emit_to")).toEqual([]);
      expect(await page.locator(".overlay-root").count()).toBe(0);
    } finally {
      await page.close();
    }
  });
});

describe("the overlay page by keyboard and on a small screen", () => {
  const ZOOM = "https://zoom.us/j/123456789";

  it.each([
    // Tab order: the join button, Dismiss, then 5, 10 and 15 min.
    ["Enter on a focused snooze button snoozes", ["Tab", "Tab", "Tab", "Enter"], { action: "snooze", minutes: 5 }],
    ["Space on the focused Dismiss button dismisses", ["Tab", "Tab", "Space"], { action: "dismiss" }],
    ["Enter on the focused join button joins", ["Tab", "Enter"], { action: "join" }],
    ["Enter with no button focused joins", ["Enter"], { action: "join" }],
    ["Escape dismisses whatever has focus", ["Tab", "Tab", "Tab", "Tab", "Escape"], { action: "dismiss" }],
  ])("%s", async (_name, keys, expected) => {
    const { page } = await open("/overlay.html", overlayShell(overlayPayload({ startOffsetMs: 60_000, meetingLink: ZOOM })), SCREEN);
    try {
      await shown(page);
      for (const key of keys) await page.keyboard.press(key);
      await expect.poll(() => callsOf(page, "plugin:window|destroy")).toHaveLength(1);
      expect((await callsOf(page, "plugin:event|emit_to")).map((args) => args.payload)).toEqual([
        expect.objectContaining({ eventId: "evt-1", ...expected }),
      ]);
      expect(await callsOf(page, "plugin:opener|open_url")).toEqual(expected.action === "join" ? [{ url: ZOOM }] : []);
    } finally {
      await page.close();
    }
  });

  // The reminder lies over whatever the desktop shows: check against a black and a white one.
  const DESKTOPS: Rgba[] = [BLACK, WHITE];

  it("rings the focused button, the blue join button too, with at least 3:1 on any desktop", async () => {
    const { page } = await open("/overlay.html", overlayShell(overlayPayload({ startOffsetMs: 60_000, meetingLink: ZOOM })), SCREEN);
    try {
      await shown(page);
      const dim = parseColor(await page.locator(".overlay-dim").evaluate((el) => getComputedStyle(el).backgroundColor));
      const buttons = await page.locator(".overlay-button").count();
      for (let index = 0; index < buttons; index++) {
        await page.keyboard.press("Tab");
        const ring = await page.evaluate(() => {
          const el = document.activeElement as HTMLElement;
          const style = getComputedStyle(el);
          const fills: string[] = [...(style.backgroundImage.match(/(rgba?|color)\([^()]*\)/g) ?? []), style.backgroundColor];
          return {
            text: el.textContent,
            outline: [style.outlineStyle, parseFloat(style.outlineWidth), style.outlineColor] as const,
            inner: /^((?:rgba?|color)\([^()]*\)) 0px 0px 0px (\d+)px$/.exec(style.boxShadow.trim()),
            fills,
          };
        });
        expect(ring.text, `focus ${index}`).not.toBeNull();
        if (index === 0) await shot(page, "overlay-focus-join");
        const [outlineStyle, outlineWidth, outlineColor] = ring.outline;
        expect(outlineStyle).toBe("solid");
        expect(outlineWidth).toBeGreaterThanOrEqual(2);
        expect(ring.inner, `inner ring of "${ring.text}"`).not.toBeNull();
        const outer = parseColor(outlineColor);
        const inner = parseColor(ring.inner![1]!);
        expect(Number(ring.inner![2])).toBeGreaterThanOrEqual(2);
        for (const desktop of DESKTOPS) {
          const backdrop = over(dim, desktop);
          const rings = [over(outer, backdrop), over(inner, backdrop)] as const;
          // The two rings tell themselves apart, and at least one of them stands out from each
          // surface it touches: the backdrop and every colour of the button's fill.
          expect(contrast(rings[0], rings[1])).toBeGreaterThanOrEqual(3);
          const surfaces = [
            backdrop,
            ...ring.fills
              .map(parseColor)
              .filter((colour) => colour[3] > 0)
              .map((fill) => over(fill, backdrop)),
          ];
          for (const surface of surfaces) {
            const best = Math.max(...rings.map((colour) => contrast(colour, surface)));
            expect(best, `"${ring.text}" against ${surface.map(Math.round).join(",")}`).toBeGreaterThanOrEqual(3);
          }
        }
      }
    } finally {
      await page.close();
    }
  });

  it("keeps a long title, a long calendar name and an hour-long countdown within a 1024×768 screen", async () => {
    const title =
      "Cross-functional quarterly business review with the platform, payments and growth teams: " +
      "roadmap, hiring plan and the Supercalifragilisticexpialidociousinfrastructuremigrationplan";
    const calendar = "Engineering leadership — shared team calendar for the whole organisation (EMEA)";
    const payload = overlayPayload({ startOffsetMs: 65 * 60_000 - 500, meetingLink: ZOOM, title, calendar });
    const { page } = await open("/overlay.html", overlayShell(payload), { width: 1024, height: 768 });
    try {
      await shown(page);
      await shot(page, "overlay-long-title-1024");
      const box = (selector: string) =>
        page.locator(selector).evaluate((el) => {
          const r = el.getBoundingClientRect();
          const style = getComputedStyle(el);
          return {
            left: r.left,
            right: r.right,
            height: r.height,
            lineHeight: parseFloat(style.lineHeight),
            clipped: el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1,
          };
        });

      const titleBox = await box(".overlay-title");
      expect(titleBox.left).toBeGreaterThanOrEqual(0);
      expect(titleBox.right).toBeLessThanOrEqual(1024);
      // Two lines at most, and the rest cut by the clamp rather than spilling.
      expect(titleBox.height).toBeLessThanOrEqual(2 * titleBox.lineHeight + 1);
      expect(titleBox.clipped).toBe(true);

      const countdown = await box(".overlay-countdown");
      expect(await page.locator(".overlay-countdown").innerText()).toBe("1 hr, 5 min");
      expect(countdown.height).toBeLessThanOrEqual(countdown.lineHeight + 1);
      expect(countdown.left).toBeGreaterThanOrEqual(0);
      expect(countdown.right).toBeLessThanOrEqual(1024);

      // The chip gives up the calendar name, never the time.
      const chip = await box(".overlay-chip");
      const time = await box(".overlay-chip-time");
      expect(time.clipped).toBe(false);
      expect(time.right).toBeLessThanOrEqual(chip.right);
      expect(await page.locator(".overlay-chip-time").innerText()).toBe(" · 10:00 AM - 11:00 AM");
      expect((await box(".overlay-chip-calendar")).clipped).toBe(true);
      expect(chip.left).toBeGreaterThanOrEqual(0);
      expect(chip.right).toBeLessThanOrEqual(1024);
    } finally {
      await page.close();
    }
  });
});
