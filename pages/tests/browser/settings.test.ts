// The settings view in Chromium, over the panel's real stores with recorded bridge calls.
import { mkdirSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import type { WakeTimerStatus } from "../../src/shared/bridge";
import { AUDIT_CONTRAST, belowBar, type ContrastFinding } from "./contrast";
import { HARNESS_SITE, RESULTS_DIR, launchChromium, serveSite, type LaunchedBrowser, type StaticServer } from "./support";

const HARNESS_PATH = "/tests/browser/harness/settings.html";

let server: StaticServer;
let chromium: LaunchedBrowser;

beforeAll(async () => {
  mkdirSync(RESULTS_DIR, { recursive: true });
  server = await serveSite(HARNESS_SITE, null);
  chromium = await launchChromium();
});

afterAll(async () => {
  await chromium?.close();
  await server?.close();
});

interface Call {
  cmd: string;
  args: unknown;
}

async function open(
  scenario: "empty" | "sample" | "accounts" | "panel" | "build-settings",
  colorScheme: "dark" | "light" = "dark",
  settings: Record<string, string> = {},
): Promise<Page> {
  const page = await chromium.newPage({ colorScheme, reducedMotion: "reduce" });
  await page.goto(`${server.origin}${HARNESS_PATH}?${new URLSearchParams({ scenario, ...settings }).toString()}`);
  await page.getByText("Sources", { exact: true }).waitFor();
  // The first power-plan reading has finished once "Checking…" is gone.
  await page.waitForFunction(() => document.querySelector('[data-testid="wake-summary"]')?.textContent !== "Checking…");
  return page;
}

const calls = (page: Page): Promise<Call[]> => page.evaluate(() => window.__settings.calls.map((c) => ({ ...c })));
const callsOf = async (page: Page, cmd: string) => (await calls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);
const stored = (page: Page, key: string) => page.evaluate((k) => window.__settings.stored(k), key);
/** An element's text with the blanks around its icons folded. */
const text = async (locator: Locator) => ((await locator.textContent()) ?? "").replace(/\s+/g, " ").trim();
const section = (page: Page, name: string) => page.locator(`section[data-section="${name}"]`);
const shot = (page: Page, name: string) => page.getByTestId("panel").screenshot({ path: `${RESULTS_DIR}/settings-${name}.png` });

interface StoredConfig {
  calendarId: string;
  reminderTimes: number[];
  soundName: string | null;
  repeatSound: boolean;
  repeatDuration: number | null;
  isEnabled: boolean;
}

async function storedConfig(page: Page, calendarId: string): Promise<StoredConfig | undefined> {
  const list = (await stored(page, "calendarConfigs")) as StoredConfig[] | null;
  return list?.find((c) => c.calendarId === calendarId);
}

async function expectSwitch(control: Locator, label: string, checked: boolean) {
  expect(await control.getAttribute("role")).toBe("switch");
  expect(await control.getAttribute("aria-label")).toBe(label);
  expect(await control.getAttribute("aria-checked")).toBe(String(checked));
}

describe("settings without any source", () => {
  let page: Page;
  beforeAll(async () => {
    page = await open("empty");
    await shot(page, "no-source");
  });
  afterAll(async () => page?.close());

  it("offers the sample events and both sign-ins, and no calendars yet", async () => {
    const sources = section(page, "sources");
    await expectSwitch(sources.getByRole("switch", { name: "Sample events" }), "Sample events", false);
    expect(await sources.getByRole("button", { name: "Connect Google Account" }).count()).toBe(1);
    expect(await sources.getByRole("button", { name: "Connect Microsoft Account" }).count()).toBe(1);
    expect(await section(page, "calendars").textContent()).toContain("Connect a source above to select calendars.");
    expect(await section(page, "general").getByRole("switch", { name: "Sample events" }).count()).toBe(0);
    expect(await page.getByTestId("wake-summary").textContent()).toBe("Not available in this build");
    expect(await page.getByRole("button", { name: "Open Power Options" }).count()).toBe(0);
  });

  it("labels every switch for screen readers and toggles them from the keyboard", async () => {
    const switches = page.getByRole("switch");
    const labels = await switches.evaluateAll((nodes) => nodes.map((n) => n.getAttribute("aria-label")));
    expect(labels).toEqual([
      "Sample events",
      "Launch at startup",
      "Show over full-screen apps and presentations",
      "Wake my PC for reminders",
    ]);
    const fullScreen = page.getByRole("switch", { name: "Show over full-screen apps and presentations" });
    await fullScreen.focus();
    await page.keyboard.press("Space");
    await expectSwitch(fullScreen, "Show over full-screen apps and presentations", true);
    // The caption as it shows (the row's other caption only holds its place, unseen).
    const caption = () => page.locator('[data-row="full-screen"] .row-text').innerText();
    expect(await caption()).toBe(
      "Show over full-screen apps and presentations\nReminders take over the screen even while you present or play.",
    );
    expect(await stored(page, "appSettings")).toMatchObject({ showOverFullScreen: true });
    await page.keyboard.press("Enter");
    await expectSwitch(fullScreen, "Show over full-screen apps and presentations", false);
    expect(await caption()).toBe(
      "Show over full-screen apps and presentations\nWhile you present or use a full-screen app, you get a notification and the reminder waits until you’re done.",
    );

    // Tab moves from the sample switch through the sign-in buttons to the next control.
    await page.getByRole("switch", { name: "Sample events" }).focus();
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Connect Google Account");
  });

  it("keeps every row and control in place when the full-screen switch changes its caption", async () => {
    // Where each row and control is: a click aimed at one must not land on another after a flip.
    const places = () =>
      page.locator('.settings-row, [role="switch"], button').evaluateAll((nodes) =>
        nodes.map((n) => {
          const box = n.getBoundingClientRect();
          return `${n.getAttribute("data-row") ?? n.getAttribute("aria-label") ?? n.textContent?.trim()}: ${box.top},${box.height}`;
        }),
      );
    const fullScreen = page.getByRole("switch", { name: "Show over full-screen apps and presentations" });
    const before = await places();
    await fullScreen.click();
    await expectSwitch(fullScreen, "Show over full-screen apps and presentations", true);
    expect(await places()).toEqual(before);
    await fullScreen.click();
    await expectSwitch(fullScreen, "Show over full-screen apps and presentations", false);
    expect(await places()).toEqual(before);
  });

  it("turns sample events on from the Sources switch, which lists their calendars", async () => {
    const sample = section(page, "sources").getByRole("switch", { name: "Sample events" });
    await sample.focus();
    await page.keyboard.press("Space");
    await expectSwitch(sample, "Sample events", true);
    await section(page, "calendars").getByText("Work", { exact: true }).waitFor();
    expect(await stored(page, "calendarConfigs")).toEqual([
      { calendarId: "mock-work", reminderTimes: [0], soundName: "Funk", repeatSound: true, repeatDuration: null, isEnabled: true },
    ]);
  });
});

describe("settings with sample events", () => {
  let page: Page;
  const row = () => page.locator('[data-calendar="mock-work"]');
  const caption = () => text(row().getByTestId("config-caption"));

  beforeAll(async () => {
    page = await open("sample");
    await shot(page, "sample-events");
    await row().locator(".config-header").click();
    await shot(page, "calendar-expanded");
  });
  afterAll(async () => page?.close());

  it("keeps the last lead time and sorts added ones", async () => {
    const chip = (label: string) => row().getByRole("button", { name: label, exact: true });
    await chip("At start").click();
    expect(await chip("At start").getAttribute("aria-pressed")).toBe("true");
    expect((await storedConfig(page, "mock-work"))?.reminderTimes).toEqual([0]);

    await chip("15 min").click();
    await chip("5 min").click();
    expect((await storedConfig(page, "mock-work"))?.reminderTimes).toEqual([0, 5, 15]);
    expect(await caption()).toContain("At start, 5 min, 15 min");
    await chip("At start").click();
    expect((await storedConfig(page, "mock-work"))?.reminderTimes).toEqual([5, 15]);
  });

  it("stores and plays a chosen sound, and None silences the row", async () => {
    const sound = row().getByRole("combobox", { name: "Sound" });
    const before = (await callsOf(page, "play_sound")).length;
    await sound.selectOption("Glass");
    expect((await storedConfig(page, "mock-work"))?.soundName).toBe("Glass");
    expect((await callsOf(page, "play_sound")).slice(before)).toEqual([{ name: "Glass" }]);
    expect(await caption()).toContain("· Glass");

    await row().getByRole("combobox", { name: "Repeat for" }).selectOption("300");
    expect((await storedConfig(page, "mock-work"))?.repeatDuration).toBe(300);
    expect(await caption()).toBe("5 min, 15 min · Glass for 5 min");
    await row().getByRole("button", { name: "Play sound" }).click();
    expect((await callsOf(page, "play_sound")).slice(before)).toEqual([{ name: "Glass" }, { name: "Glass" }]);

    await sound.selectOption("");
    expect((await storedConfig(page, "mock-work"))?.soundName).toBeNull();
    expect((await callsOf(page, "play_sound")).length).toBe(before + 2);
    expect(await row().getByRole("button", { name: "Play sound" }).count()).toBe(0);
    expect(await row().getByRole("switch", { name: "Repeat" }).count()).toBe(0);
    expect(await caption()).not.toContain("·");
  });

  it("folds and unfolds a calendar's options from the keyboard", async () => {
    const handle = row().getByRole("button", { name: "Work options" });
    expect(await handle.getAttribute("aria-expanded")).toBe("true");
    await handle.focus();
    await page.keyboard.press("Enter");
    expect(await handle.getAttribute("aria-expanded")).toBe("false");
    expect(await row().locator(".config-options").count()).toBe(0);
    await page.keyboard.press("Space");
    expect(await handle.getAttribute("aria-expanded")).toBe("true");
  });

  it("turns the calendar off from its switch without folding the row", async () => {
    const enabled = row().getByRole("switch", { name: "Enabled" });
    await enabled.click();
    await expectSwitch(enabled, "Enabled", false);
    expect(await row().textContent()).toContain("Turn this calendar on to set its reminders.");
    expect(await row().getByRole("button", { name: "Preview" }).count()).toBe(0);
    await enabled.click();
    expect((await storedConfig(page, "mock-work"))?.isEnabled).toBe(true);
    await row().getByRole("button", { name: "Preview" }).click();
    expect((await callsOf(page, "showTestReminder")).at(-1)).toMatchObject({ id: "mock-work", title: "Work" });
  });

  it("adds a calendar from the picker, then has nothing left to add", async () => {
    await page.getByRole("button", { name: "Add Calendar" }).click();
    const picker = page.getByTestId("calendar-picker");
    expect(await picker.textContent()).toContain("Sample events");
    await shot(page, "picker-open");
    await picker.getByRole("button", { name: "Personal" }).click();
    expect(await picker.count()).toBe(0);
    expect((await storedConfig(page, "mock-personal"))?.isEnabled).toBe(true);
    await page.getByRole("button", { name: "Add Calendar" }).click();
    expect(await text(picker)).toBe("All your calendars are added.");
    await page.getByRole("button", { name: "Close" }).click();
    expect(await picker.count()).toBe(0);
  });

  it("reads an all-allowed power plan with collapsed steps and the Modern Standby note", async () => {
    const wake = page.locator('[data-row="wake"]');
    expect(await page.getByTestId("wake-summary").textContent()).toBe(
      "Your power plan lets Chimewell try to wake your PC from sleep shortly before a reminder",
    );
    expect(await wake.getByTestId("wake-status-row").allTextContents()).toEqual(["Plugged in: Allowed"]);
    expect(await wake.textContent()).toContain("This PC uses Modern Standby");
    const disclosure = wake.getByRole("button", { name: "How to enable" });
    expect(await disclosure.getAttribute("aria-expanded")).toBe("false");
    expect(await wake.getByTestId("wake-fix-steps").count()).toBe(0);
    await disclosure.click();
    expect(await disclosure.getAttribute("aria-expanded")).toBe("true");
    expect(await wake.locator("li").allTextContents()).toContain(`Set "Setting" to "Enable"`);
    await wake.getByRole("button", { name: "Open Power Options" }).click();
    expect(await callsOf(page, "open_power_settings")).toHaveLength(1);
  });

  it("previews the reminder, switches launch at startup and opens the footer links", async () => {
    await page.locator('[data-row="preview"]').getByRole("button", { name: "Preview" }).click();
    expect((await callsOf(page, "showTestReminder")).at(-1)).toBeNull();

    const launch = page.getByRole("switch", { name: "Launch at startup" });
    await expectSwitch(launch, "Launch at startup", true);
    await launch.click();
    await expect.poll(() => launch.getAttribute("aria-checked")).toBe("false");
    expect(await callsOf(page, "autostart_set")).toEqual([{ enabled: false }]);

    await page.getByRole("button", { name: "Send Feedback" }).click();
    await page.getByRole("button", { name: "Privacy Policy" }).click();
    await expect
      .poll(() => callsOf(page, "openExternal"))
      .toEqual([
        {
          url:
            "mailto:feedback@chimewell.example?subject=Chimewell%20Feedback%20(v0.1.1%20%230.1.1)" +
            "&body=%0A%0A---%0AApp:%20Chimewell%200.1.1%20(0.1.1)%0AWindows:%20Windows%20NT%2010.0",
        },
        { url: "https://chimewell.example/privacy" },
      ]);
  });
});

describe("settings with a Google and a Microsoft account", () => {
  let page: Page;
  beforeAll(async () => {
    page = await open("accounts");
    await shot(page, "accounts");
  });
  afterAll(async () => page?.close());

  it("lists both accounts, asks the Microsoft one to sign in again, and moves the sample switch to General", async () => {
    const sources = section(page, "sources");
    const rows = sources.locator('[data-row="account"]');
    expect(await rows.count()).toBe(2);
    expect(await rows.nth(0).textContent()).toContain("Google Calendar");
    expect(await rows.nth(0).getByRole("button", { name: "Reconnect" }).count()).toBe(0);
    expect(await rows.nth(1).textContent()).toContain("Sign in again to keep getting reminders");
    expect(await sources.getByRole("button", { name: "Add Another Google Account" }).count()).toBe(1);
    expect(await sources.getByRole("button", { name: "Add Another Microsoft Account" }).count()).toBe(1);
    expect(await sources.getByRole("switch", { name: "Sample events" }).count()).toBe(0);
    expect(await section(page, "general").getByRole("switch", { name: "Sample events" }).count()).toBe(1);

    await rows.nth(1).getByRole("button", { name: "Reconnect" }).click();
    expect(await callsOf(page, "microsoft.connectAccount")).toHaveLength(1);
  });

  it("shows each calendar's caption, and an unknown calendar in grey with a neutral preview", async () => {
    const googleRow = page.locator('[data-calendar="google:jane.doe@example.com:jane.doe@example.com"]');
    expect(await text(googleRow.getByTestId("config-caption"))).toBe("At start, 5 min · Glass for 5 min");
    expect(await page.locator('[data-calendar="microsoft:u-1234:AAMk1"]').textContent()).toMatch(/CalendarOff$/);

    const unknown = page.locator('[data-calendar="google:gone@example.com:gone"]');
    expect(await unknown.locator(".subheadline").textContent()).toBe("Unknown Calendar");
    await unknown.locator(".config-header").click();
    expect(await unknown.locator(".account-text").count()).toBe(0);
    await unknown.getByRole("button", { name: "Preview" }).click();
    expect((await callsOf(page, "showTestReminder")).at(-1)).toEqual({
      id: "google:gone@example.com:gone",
      title: "Calendar",
      color: "#8e8e93",
    });
    await unknown.getByRole("button", { name: "Remove calendar" }).click();
    expect(await storedConfig(page, "google:gone@example.com:gone")).toBeUndefined();
  });

  it("groups the picker by account with each provider's avatar", async () => {
    await page.getByRole("button", { name: "Add Calendar" }).click();
    const picker = page.getByTestId("calendar-picker");
    expect(await picker.getByRole("button").allTextContents()).toEqual(["Team"]);
    expect(await picker.locator(".account-avatar").count()).toBe(1);
    await shot(page, "accounts-picker-open");
    await page.getByRole("button", { name: "Close" }).click();
  });

  it("shows the fix steps at once for important wake timers only, and reads again when the panel is shown", async () => {
    const wake = page.locator('[data-row="wake"]');
    expect(await page.getByTestId("wake-summary").textContent()).toBe("Your power plan allows waking only when on battery");
    expect(await wake.getByTestId("wake-status-row").allTextContents()).toEqual([
      "Plugged in: Not allowed (important wake timers only)",
      "On battery: Allowed",
    ]);
    const steps = wake.getByTestId("wake-fix-steps");
    expect(await steps.textContent()).toContain(`It's set to "Important wake timers only", which doesn't include Chimewell.`);
    expect(await steps.locator("li").nth(2).textContent()).toBe(`Set "On battery" and "Plugged in" to "Enable"`);

    const reads = (await callsOf(page, "wake_timer_status")).length;
    await page.evaluate(() => {
      window.__settings.setWakeStatus({ supported: false, ac: null, dc: null, hasBattery: false, modernStandby: false });
      window.__settings.emitPanelShown();
    });
    await expect.poll(() => page.getByTestId("wake-summary").textContent()).toBe("Couldn't read this PC's power plan");
    expect((await callsOf(page, "wake_timer_status")).length).toBe(reads + 1);
    expect(await wake.getByRole("button", { name: "Open Power Options" }).count()).toBe(0);

    // The listener goes with the view.
    expect(await page.evaluate(() => window.__settings.panelShownListeners())).toBe(1);
    await page.evaluate(() => window.__settings.setShown(false));
    await expect.poll(() => page.evaluate(() => window.__settings.panelShownListeners())).toBe(0);
    await page.evaluate(() => window.__settings.setShown(true));
  });

  it("removes an account by its key; a failed removal keeps the row, says why and can be tried again", async () => {
    const row = section(page, "sources").locator('[data-row="account"]').nth(0);
    await page.evaluate(() => window.__settings.failGoogleRemoval("the keyring is locked: Unlock failed (2)"));
    await row.getByRole("button", { name: "Remove" }).click();
    await expect
      .poll(() => row.getByTestId("account-error").textContent())
      .toBe("Couldn't remove this account: the keyring is locked: Unlock failed (2)");
    expect(await row.textContent()).toContain("jane.doe@example.com");
    const offer = row.getByTestId("account-forget");
    expect(await offer.locator("span").textContent()).toBe("Forget it anyway? Its token stays in the keyring.");
    expect(await offer.getByRole("button", { name: "Forget" }).count()).toBe(1);
    await shot(page, "account-removal-failed");

    await page.evaluate(() => window.__settings.failGoogleRemoval(null));
    await row.getByRole("button", { name: "Remove" }).click();
    expect(await callsOf(page, "google.removeAccount")).toEqual(["jane.doe@example.com", "jane.doe@example.com"]);
    await expect.poll(() => section(page, "sources").getByTestId("account-error").count()).toBe(0);
    expect(await section(page, "sources").getByTestId("account-forget").count()).toBe(0);
  });

  it("offers to forget an account whose removal failed, and forgetting it drops its row", async () => {
    const sources = section(page, "sources");
    const row = sources.locator('[data-row="account"]').filter({ hasText: "Contoso" });
    expect(await row.getByTestId("account-forget").count()).toBe(0);
    await page.evaluate(() => window.__settings.failMicrosoftRemoval("secret_service_get_sync failed (2)"));
    await row.getByRole("button", { name: "Remove" }).click();
    await row.getByTestId("account-forget").waitFor();
    await row.getByRole("button", { name: "Forget" }).click();
    expect(await callsOf(page, "microsoft.forgetAccountAnyway")).toEqual(["u-1234"]);
    await expect.poll(() => sources.locator('[data-row="account"]').count()).toBe(0);
  });
});

describe("settings over the panel page's own stores outside the desktop shell", () => {
  it("shows every section, with sign-in and the power plan unavailable", async () => {
    const page = await open("panel");
    try {
      expect(await page.getByTestId("wake-summary").count()).toBe(0);
      const wake = page.locator('[data-row="wake"]');
      await expectSwitch(wake.getByRole("switch"), "Wake my PC for reminders", false);
      expect(await text(wake)).toContain("Off: your PC isn't woken for reminders.");
      expect(await page.getByRole("button", { name: "Connect Google Account" }).isDisabled()).toBe(true);
      expect(await text(section(page, "sources"))).toContain("Google sign-in isn't configured in this build.");
      // This build has neither a feedback address nor a web site: no links that would do nothing.
      expect(await page.getByRole("button", { name: "Send Feedback" }).count()).toBe(0);
      expect(await page.getByRole("button", { name: "Privacy Policy" }).count()).toBe(0);
      expect(await page.locator(".footer-links").count()).toBe(0);
      await wake.getByRole("switch").click();
      await expect.poll(() => page.getByTestId("wake-summary").textContent()).toBe("Not available in this build");
      await page.getByRole("switch", { name: "Sample events" }).click();
      await section(page, "calendars").getByText("Work", { exact: true }).waitFor();
      expect(await page.evaluate(() => JSON.parse(localStorage.getItem("calendarConfigs") ?? "null"))).toMatchObject([
        { calendarId: "mock-work" },
      ]);
    } finally {
      await page.close();
    }
  });
});

describe("sign-in buttons as the build's client settings allow them", () => {
  const GOOGLE_ID = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
  const GOOGLE_SECRET = "GOCSPX-abcdefghijklmnopqrstuvwxyz01";
  const MICROSOFT_ID = "0f1e2d3c-4b5a-6978-8a9b-acbdcedf0011";
  const GOOGLE_HINT =
    "Google sign-in isn't configured in this build. Build with GOOGLE_CLIENT_ID and GOOGLE_CLIENT_SECRET to turn it on (README: Connecting a calendar).";
  const MICROSOFT_HINT =
    "Microsoft sign-in isn't configured in this build. Build with MICROSOFT_CLIENT_ID to turn it on (README: Connecting a calendar).";

  // A Google desktop client's code exchange needs the secret too: with the id alone the button would
  // start a sign-in bound to fail. Microsoft's public client needs its id only.
  it.each<{ name: string; settings: Record<string, string>; google: boolean; microsoft: boolean }>([
    { name: "google-id-only", settings: { googleId: GOOGLE_ID, microsoftId: MICROSOFT_ID }, google: false, microsoft: true },
    { name: "google-secret-only", settings: { googleSecret: GOOGLE_SECRET }, google: false, microsoft: false },
    {
      name: "all",
      settings: { googleId: GOOGLE_ID, googleSecret: GOOGLE_SECRET, microsoftId: MICROSOFT_ID },
      google: true,
      microsoft: true,
    },
  ])("$name: Google $google, Microsoft $microsoft", async ({ name, settings, google, microsoft }) => {
    const page = await open("build-settings", "dark", settings);
    try {
      const sources = section(page, "sources");
      expect(await sources.getByRole("button", { name: "Connect Google Account" }).isEnabled()).toBe(google);
      expect(await sources.getByRole("button", { name: "Connect Microsoft Account" }).isEnabled()).toBe(microsoft);
      const shown = await text(sources);
      expect(shown.includes(GOOGLE_HINT)).toBe(!google);
      expect(shown.includes(MICROSOFT_HINT)).toBe(!microsoft);
      await sources.screenshot({ path: `${RESULTS_DIR}/settings-sources-${name}.png` });
    } finally {
      await page.close();
    }
  });
});

describe("settings on Linux, where waking needs a capability rather than a power plan", () => {
  const linux = (wakeAlarm: WakeTimerStatus["wakeAlarm"]): WakeTimerStatus => ({
    supported: false,
    ac: null,
    dc: null,
    hasBattery: true,
    modernStandby: true,
    wakeAlarm,
  });

  it("says whether wake alarms can be armed and, if not, how to allow them", async () => {
    const page = await open("empty");
    try {
      const wake = page.locator('[data-row="wake"]');
      const readAgain = async (status: WakeTimerStatus) => {
        await page.evaluate((next) => window.__settings.setWakeStatus(next), status);
        const before = (await callsOf(page, "wake_timer_status")).length;
        await page.evaluate(() => window.__settings.emitPanelShown());
        await expect.poll(async () => (await callsOf(page, "wake_timer_status")).length).toBe(before + 1);
      };

      await readAgain(linux({ armable: false, reason: "permission", error: "Operation not permitted", program: "/usr/bin/chimewell" }));
      await expect
        .poll(() => page.getByTestId("wake-summary").textContent())
        .toBe("Chimewell can't wake this PC: waking from sleep needs the CAP_WAKE_ALARM capability, which Chimewell doesn't have");
      expect(await text(wake.getByTestId("wake-status-row"))).toBe("Wake alarms: Not allowed");
      expect(await wake.locator("code").textContent()).toBe("sudo setcap cap_wake_alarm+ep /usr/bin/chimewell");
      // Nothing of a power plan, Power Options or Windows on this system.
      expect(await wake.getByRole("button", { name: "Open Power Options" }).count()).toBe(0);
      expect(await text(wake)).not.toMatch(/power plan|Windows|Modern Standby/);
      await shot(page, "wake-linux-capability");

      await readAgain(linux({ armable: true, reason: null, error: null, program: "/usr/bin/chimewell" }));
      await expect
        .poll(() => page.getByTestId("wake-summary").textContent())
        .toBe("Chimewell can wake this PC from sleep shortly before a reminder");
      expect(await text(wake.getByTestId("wake-status-row"))).toBe("Wake alarms: Allowed");
      expect(await wake.locator("code").count()).toBe(0);
    } finally {
      await page.close();
    }
  });
});

describe("settings contrast, computed from the styles in force", () => {
  it.each([
    ["light", "empty"],
    ["light", "sample"],
    ["light", "accounts"],
    ["dark", "empty"],
    ["dark", "sample"],
    ["dark", "accounts"],
  ] as const)("has every text at 4.5:1 and every switch at 3:1 in the %s theme (%s)", async (theme, scenario) => {
    const page = await open(scenario, theme);
    try {
      // Unfold every calendar and the wake steps, so that their small print is measured too.
      const toggles = page.locator('[data-calendar] button[aria-expanded="false"], [data-row="wake"] button[aria-expanded="false"]');
      while ((await toggles.count()) > 0) await toggles.first().click();
      // Colours mid-way through an unfolding would measure the fade, not the page.
      await page.waitForFunction(() =>
        document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity),
      );
      const findings = await page.evaluate<ContrastFinding[]>(`(${AUDIT_CONTRAST})('[data-testid="panel"]')`);
      expect(findings.filter((f) => f.kind === "control").length).toBeGreaterThan(0);
      expect(findings.length).toBeGreaterThan(10);
      if (scenario !== "empty") await shot(page, `${scenario}-${theme}`);
      expect(belowBar(findings)).toEqual([]);
    } finally {
      await page.close();
    }
  });
});
