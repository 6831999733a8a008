import { mkdirSync, readFileSync } from "node:fs";
import { basename } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import {
  PRODUCTION_SITE,
  RESULTS_DIR,
  launchChromium,
  productionPolicy,
  resolvedToken,
  scriptFiles,
  scriptHashes,
  serveSite,
  type LaunchedBrowser,
  type StaticServer,
} from "./support";

interface Violation {
  directive: string;
  blocked: string;
}

// Records every policy violation the page reports, from before its first script runs.
const RECORD_VIOLATIONS = `
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
  });
`;

let server: StaticServer;
let chromium: LaunchedBrowser;

beforeAll(async () => {
  mkdirSync(RESULTS_DIR, { recursive: true });
  const policy = productionPolicy(scriptHashes(PRODUCTION_SITE));
  server = await serveSite(PRODUCTION_SITE, policy, {
    // A page with an inline script: proves that the policy is in force and violations are seen.
    "/inline.html": `<!doctype html><html><head><script>document.title = "ran"</script></head><body></body></html>`,
  });
  chromium = await launchChromium();
});

afterAll(async () => {
  await chromium?.close();
  await server?.close();
});

// A stand-in for the desktop shell's command channel that records calls and keeps the listeners;
// storage starts empty, so what the analytics client keeps there comes from this page load.
const FAKE_SHELL = `
  localStorage.clear();
  window.__calls = [];
  window.__handlers = {};
  window.__CHIMEWELL__ = {
    shell: true,
    label: "panel",
    invoke: (cmd, args) => { window.__calls.push([cmd, args]); return Promise.resolve(null); },
    listen: (event, handler) => { window.__handlers[event] = handler; return Promise.resolve(() => {}); },
  };
`;

async function open(path: string, colorScheme: "dark" | "light" = "dark", initScripts: string[] = []) {
  const page: Page = await chromium.newPage({ colorScheme });
  await page.setViewportSize({ width: 800, height: 600 });
  const outside: string[] = [];
  const envelopes: string[] = [];
  // Nothing leaves this machine: requests to any other origin are answered here, and recorded.
  await page.route(
    (url) => !url.href.startsWith(server.origin),
    (route) => {
      const request = route.request();
      if (new URL(request.url()).hostname === "o1.ingest.sentry.io") envelopes.push(request.postData() ?? "");
      else outside.push(request.url());
      return route.fulfill({ status: 200, contentType: "application/json", body: "{}" });
    },
  );
  const console: string[] = [];
  page.on("console", (message) => console.push(message.text()));
  await page.addInitScript(RECORD_VIOLATIONS);
  for (const script of initScripts) await page.addInitScript(script);
  await page.goto(server.origin + path);
  return { page, console, outside, envelopes };
}

const violations = (page: Page) => page.evaluate(() => (window as unknown as { __violations: Violation[] }).__violations);

describe("pages under the production content security policy", () => {
  it("blocks an inline script and reports it", async () => {
    const { page } = await open("/inline.html");
    try {
      await expect.poll(() => violations(page)).toEqual([expect.objectContaining({ directive: "script-src-elem" })]);
      expect(await page.title()).not.toBe("ran");
    } finally {
      await page.close();
    }
  });

  it("loads the panel page, its error reporting and the analytics chunk with no violation", async () => {
    const { page, console, outside } = await open("/index.html");
    try {
      await page.locator(".panel").waitFor();
      await expect.poll(() => console.some((line) => line.startsWith("📊 Analytics enabled")), { timeout: 10_000 }).toBe(true);
      expect(console).toContain("🛰️ Sentry enabled");
      const scripts = await page.evaluate(() => performance.getEntriesByType("resource").map((entry) => entry.name));
      expect(scripts.some((name) => /\/assets\/module\.no-external-[\w-]+\.js$/.test(name))).toBe(true);
      await page.screenshot({ path: `${RESULTS_DIR}/panel-page.png` });
      expect(await violations(page)).toEqual([]);
      // The analytics client captures nothing on its own: at most it asks its own host.
      for (const url of outside) expect(url).toMatch(/^https:\/\/us\.i\.posthog\.com\//);
    } finally {
      await page.close();
    }
  });

  it("loads the overlay page with no violation and without the analytics client, dark under a light system", async () => {
    const { page, console } = await open("/overlay.html", "light");
    try {
      await page.locator(".overlay-root").waitFor();
      expect(console).toContain("🛰️ Sentry enabled");
      const scripts = await page.evaluate(() => performance.getEntriesByType("resource").map((entry) => entry.name));
      expect(scripts.some((name) => name.includes("module.no-external"))).toBe(false);
      // The overlay stays dark under a light system appearance.
      expect(await resolvedToken(page, ".overlay-root", "--label")).toBe("rgba(255, 255, 255, 0.92)");
      expect(await page.locator(".overlay-root").evaluate((el) => getComputedStyle(el).color)).toBe("rgb(255, 255, 255)");
      await page.screenshot({ path: `${RESULTS_DIR}/overlay-page.png` });
      expect(await violations(page)).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("turns the panel card light under a light system", async () => {
    const { page } = await open("/index.html", "light");
    try {
      await page.locator(".panel").waitFor();
      expect(await page.locator(".panel").evaluate((el) => getComputedStyle(el).backgroundColor)).toBe("rgb(244, 244, 246)");
      expect(await page.locator(".panel").evaluate((el) => getComputedStyle(el).color)).toBe("rgba(0, 0, 0, 0.88)");
      expect(await violations(page)).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("sends an uncaught error as a scrubbed report with the page's settings", async () => {
    const { page, envelopes } = await open("/index.html");
    try {
      await page.locator(".panel").waitFor();
      await page.evaluate(() => {
        setTimeout(() => {
          throw new Error("sync failed for jane.doe@example.com with Bearer abc.def");
        });
      });
      await expect.poll(() => envelopes.length, { timeout: 10_000 }).toBeGreaterThan(0);
      const items = envelopes[0]!
        .split("\n")
        .filter((line) => line.trim() !== "")
        .map((line) => JSON.parse(line) as Record<string, unknown>);
      const event = items.find((item) => "exception" in item) as {
        exception: { values: { value: string }[] };
        tags: Record<string, string>;
        environment: string;
        release: string;
        user?: unknown;
      };
      expect(event.exception.values[0]!.value).toBe("sync failed for [Filtered] with Bearer [Filtered]");
      expect(event.tags.page).toBe("panel");
      expect(event.environment).toBe("direct");
      expect(event.release).toBe("chimewell-windows@0.1.1");
      expect(event.user).toBeUndefined();
      expect(await violations(page)).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("inside the shell counts a shown panel with the analytics client and its super-properties", async () => {
    const { page, console } = await open("/index.html", "dark", [FAKE_SHELL]);
    try {
      await expect.poll(() => console.includes("📊 Analytics enabled"), { timeout: 10_000 }).toBe(true);
      await page.evaluate(() =>
        (window as unknown as { __handlers: Record<string, (p: unknown) => void> }).__handlers["panel-shown"]!(null),
      );
      expect(console).toContain("📊 app_opened");
      const stored = await page.evaluate(() =>
        Object.keys(localStorage)
          .filter((key) => key.startsWith("ph_"))
          .map((key) => JSON.parse(localStorage.getItem(key)!) as Record<string, unknown>),
      );
      expect(stored).toEqual([expect.objectContaining({ platform: "windows", channel: "direct", $app_version: "0.1.1" })]);
      // Outside the shell the page would have logged "[native]" lines; inside it calls nothing at start.
      expect(console.some((line) => line.startsWith("[native]"))).toBe(false);
      expect(await violations(page)).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("has the shape of the program's pages", async () => {
    const { page } = await open("/index.html");
    try {
      const head = await page.evaluate(() =>
        Array.from(document.head.querySelectorAll("script, link")).map((el) => ({
          tag: el.tagName.toLowerCase(),
          rel: el.getAttribute("rel"),
          type: el.getAttribute("type"),
          src: el.getAttribute("src") ?? el.getAttribute("href"),
          crossorigin: el.getAttribute("crossorigin"),
        })),
      );
      expect(head.map((entry) => [entry.tag, entry.rel ?? entry.type, entry.crossorigin])).toEqual([
        ["script", "module", ""],
        ["link", "modulepreload", ""],
        ["link", "stylesheet", ""],
        ["link", "stylesheet", ""],
      ]);
      expect(head.map((entry) => entry.src)).toEqual([
        expect.stringMatching(/^\/assets\/panel-[\w-]+\.js$/),
        expect.stringMatching(/^\/assets\/components-[\w-]+\.js$/),
        expect.stringMatching(/^\/assets\/components-[\w-]+\.css$/),
        expect.stringMatching(/^\/assets\/panel-[\w-]+\.css$/),
      ]);
      expect(await page.evaluate(() => document.documentElement.lang)).toBe("en");
      expect(await page.title()).toBe("Chimewell");
    } finally {
      await page.close();
    }
  });
});

describe("the built scripts", () => {
  // WebKit runs a script that is all ASCII from its bytes. Any other character makes it decode the
  // whole file into a UTF-16 copy whenever the engine reads the source again (to compile a function
  // it had not compiled yet or had dropped) and free the copy a few seconds later: a shown panel did
  // that at every tick of its Events clock.
  it("are plain ASCII", () => {
    const scripts = scriptFiles(PRODUCTION_SITE);
    expect(scripts.map((path) => basename(path))).toContainEqual(expect.stringMatching(/^panel-.*\.js$/));
    const nonAscii = scripts.flatMap((path) => {
      const found = readFileSync(path, "utf8").match(/[^\p{ASCII}]/gu) ?? [];
      return found.length > 0 ? [`${basename(path)}: ${[...new Set(found)].join(" ")}`] : [];
    });
    expect(nonAscii).toEqual([]);
  });
});
