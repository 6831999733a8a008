import { mkdirSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { HARNESS_SITE, RESULTS_DIR, launchChromium, resolvedToken, serveSite, type LaunchedBrowser, type StaticServer } from "./support";

const HARNESS_PATH = "/tests/browser/harness/components.html";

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

async function openHarness(
  options: { colorScheme: "dark" | "light"; reducedMotion?: "reduce" | "no-preference" },
): Promise<Page> {
  const page = await chromium.newPage(options);
  await page.goto(server.origin + HARNESS_PATH);
  await page.getByTestId("panel").waitFor();
  return page;
}

function style(page: Page, testId: string, selector: string, property: string, pseudo?: string): Promise<string> {
  return page
    .getByTestId(testId)
    .locator(selector)
    .first()
    .evaluate((element, [name, pseudoElement]) => getComputedStyle(element, pseudoElement ?? null).getPropertyValue(name), [
      property,
      pseudo,
    ] as const);
}

const white = (alpha: number) => `rgba(255, 255, 255, ${alpha})`;
const black = (alpha: number) => `rgba(0, 0, 0, ${alpha})`;

// Every colour token with its dark and light value.
const TOKENS: [string, string, string][] = [
  ["--accent", "rgb(0, 88, 185)", "rgb(0, 88, 185)"],
  ["--link", "rgb(90, 169, 255)", "rgb(0, 88, 185)"],
  ["--blue", "rgb(10, 132, 255)", "rgb(0, 88, 185)"],
  ["--orange", "rgb(255, 159, 10)", "rgb(178, 80, 0)"],
  ["--green", "rgb(48, 209, 88)", "rgb(30, 123, 52)"],
  ["--red", "rgb(255, 105, 97)", "rgb(196, 0, 26)"],
  ["--purple", "rgb(191, 90, 242)", "rgb(175, 82, 222)"],
  ["--gray", "rgb(142, 142, 147)", "rgb(142, 142, 147)"],
  ["--label", white(0.92), black(0.88)],
  ["--secondary", white(0.6), black(0.6)],
  ["--tertiary", white(0.55), black(0.56)],
  ["--quaternary", white(0.1), black(0.08)],
  ["--switch-off", white(0.45), "rgb(124, 124, 128)"],
  ["--separator", white(0.09), black(0.08)],
  ["--hover", white(0.07), black(0.05)],
  ["--panel-bg-solid", "rgb(31, 31, 33)", "rgb(244, 244, 246)"],
  ["--panel-border", white(0.14), black(0.14)],
  ["--card-bg", white(0.06), white(0.7)],
  ["--card-border", white(0.08), black(0.06)],
  ["--control-bg", white(0.1), black(0.06)],
  ["--control-bg-hover", white(0.16), black(0.1)],
];

describe.each(["dark", "light"] as const)("shared components in the %s appearance", (colorScheme) => {
  let page: Page;

  beforeAll(async () => {
    page = await openHarness({ colorScheme });
    await page.screenshot({ path: `${RESULTS_DIR}/components-${colorScheme}.png`, fullPage: true });
  });

  afterAll(async () => {
    await page?.close();
  });

  it("paints the panel card with the tokens of the appearance", async () => {
    const panel = page.getByTestId("panel");
    const panelBackground = await panel.evaluate((el) => getComputedStyle(el).backgroundColor);
    const panelText = await panel.evaluate((el) => getComputedStyle(el).color);
    if (colorScheme === "dark") {
      expect(panelBackground).toBe("rgb(31, 31, 33)");
      expect(panelText).toBe("rgba(255, 255, 255, 0.92)");
    } else {
      expect(panelBackground).toBe("rgb(244, 244, 246)");
      expect(panelText).toBe("rgba(0, 0, 0, 0.88)");
    }
    expect(await resolvedToken(page, "[data-testid=panel]", "--accent")).toBe("rgb(0, 88, 185)");
  });

  it("resolves every colour token to its value", async () => {
    const got: [string, string][] = [];
    for (const [token] of TOKENS) got.push([token, await resolvedToken(page, "[data-testid=panel]", token)]);
    expect(got).toEqual(TOKENS.map(([token, dark, light]) => [token, colorScheme === "dark" ? dark : light]));
  });

  it("keeps a 6 px fill at 0 and clamps values outside 0..1", async () => {
    const fillWidth = (value: number) =>
      page.getByTestId(`progress-${value}`).locator(".progress-bar-fill").evaluate((el) => el.getBoundingClientRect().width);
    const trackWidth = await page
      .getByTestId("progress-0")
      .locator(".progress-bar")
      .evaluate((el) => el.getBoundingClientRect().width);
    // The widths are set at the first render, so no transition is running; polling keeps a slow
    // machine from reading a frame too early.
    await expect.poll(() => fillWidth(0)).toBeCloseTo(6, 1);
    expect(await fillWidth(-0.5)).toBeCloseTo(6, 1);
    expect(await fillWidth(0.5)).toBeCloseTo(trackWidth / 2, 0);
    expect(await fillWidth(1)).toBeCloseTo(trackWidth, 0);
    expect(await fillWidth(1.5)).toBeCloseTo(trackWidth, 0);
    expect(await style(page, "progress-0", ".progress-bar", "height")).toBe("5px");
  });

  it("clamps an account text of 61 characters with a tooltip and leaves 60 alone", async () => {
    const sixty = page.getByTestId("account-60").locator(".account-text");
    const sixtyOne = page.getByTestId("account-61").locator(".account-text");
    expect(await sixty.getAttribute("title")).toBeNull();
    expect(await sixty.getAttribute("class")).toBe("account-text");
    expect(await sixtyOne.getAttribute("title")).toBe(`${"abcdefghij".repeat(6)}k`);
    expect(await sixtyOne.getAttribute("class")).toBe("account-text line-clamp-2");
    // In a box narrow enough for four lines, only the longer text is cut to two.
    const lines = (locator: typeof sixty) =>
      locator.evaluate((el) => {
        const style = getComputedStyle(el);
        const lineHeight = parseFloat(style.lineHeight) || 1.2 * parseFloat(style.fontSize);
        return Math.round(el.getBoundingClientRect().height / lineHeight);
      });
    expect(await lines(sixty)).toBeGreaterThan(2);
    expect(await lines(sixtyOne)).toBe(2);
  });

  it("wraps a long e-mail address only after the at sign or before a full stop", async () => {
    const lines = await page
      .getByTestId("account-email")
      .locator(".account-text")
      .evaluate((el) => {
        // The line of every character is the top of its own rectangle.
        const result: string[] = [];
        let lastTop: number | null = null;
        for (const node of Array.from(el.childNodes)) {
          if (node.nodeType !== Node.TEXT_NODE) continue;
          const text = node.textContent ?? "";
          for (let i = 0; i < text.length; i += 1) {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            const top = Math.round(range.getBoundingClientRect().top);
            if (lastTop === null || top > lastTop + 2) result.push("");
            result[result.length - 1] += text[i] ?? "";
            lastTop = top;
          }
        }
        return result;
      });
    expect(lines.join("")).toBe("jane.alexandra.montgomery@calendarreminders.example.com");
    expect(lines.length).toBeGreaterThan(1);
    for (let i = 1; i < lines.length; i += 1) {
      expect(lines[i]!.startsWith(".") || lines[i - 1]!.endsWith("@")).toBe(true);
    }
  });

  it("switches on click, announces its state and ignores clicks while disabled", async () => {
    const off = page.getByTestId("off").getByRole("switch");
    expect(await off.getAttribute("aria-checked")).toBe("false");
    expect(await off.getAttribute("type")).toBe("button");
    await off.click();
    expect(await off.getAttribute("aria-checked")).toBe("true");
    expect(await off.getAttribute("class")).toBe("switch on");
    await off.click();
    expect(await off.getAttribute("aria-checked")).toBe("false");
    const disabled = page.getByTestId("disabled").getByRole("switch");
    await disabled.click({ force: true });
    expect(await disabled.getAttribute("aria-checked")).toBe("false");
    expect(await page.getByTestId("on").getByRole("switch").getAttribute("aria-label")).toBe("Switch on");
  });

  it("sizes the icon tile and its icon from the tile's size", async () => {
    const tile = page.getByTestId("tile").locator(".icon-tile");
    const box = await tile.boundingBox();
    expect(box?.width).toBeCloseTo(22, 1);
    expect(box?.height).toBeCloseTo(22, 1);
    expect(await tile.evaluate((el) => getComputedStyle(el).borderTopLeftRadius)).toBe("6.16px");
    const icon = tile.locator("svg");
    expect(Number(await icon.getAttribute("width"))).toBeCloseTo(12.32, 2);
    expect(await icon.getAttribute("stroke-width")).toBe("2.4");
    expect(await icon.getAttribute("fill")).toBe("none");
  });

  it("animates the pulse ring and the spinner", async () => {
    expect(await style(page, "dot", ".pulsing-dot", "animation-name", "::before")).toBe("pulse-ring");
    expect(await page.getByTestId("spin").evaluate((el) => getComputedStyle(el).animationName)).toBe("spin");
  });
});

describe("useStore", () => {
  it("renders a view again on every change of its store", async () => {
    const page = await openHarness({ colorScheme: "dark" });
    try {
      const counter = page.getByTestId("counter");
      await expect.poll(() => counter.textContent()).toBe("Count 1");
      await counter.click();
      await counter.click();
      expect(await counter.textContent()).toBe("Count 3");
    } finally {
      await page.close();
    }
  });
});

describe("reduced motion", () => {
  it("stops the pulse ring and the spinner", async () => {
    const page = await openHarness({ colorScheme: "dark", reducedMotion: "reduce" });
    try {
      expect(await style(page, "dot", ".pulsing-dot", "animation-name", "::before")).toBe("none");
      expect(await page.getByTestId("spin").evaluate((el) => getComputedStyle(el).animationName)).toBe("none");
    } finally {
      await page.close();
    }
  });
});
