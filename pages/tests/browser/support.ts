// What the browser tests share: the page builds, a static server on the loopback interface that
// sends the production content security policy, and Debian's Chromium driven through playwright-core.
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";

export const PAGES_DIR = resolve(import.meta.dirname, "../..");
export const RESULTS_DIR = join(PAGES_DIR, "test-results");
export const PRODUCTION_SITE = join(RESULTS_DIR, "site-production");
export const HARNESS_SITE = join(RESULTS_DIR, "site-harness");

/** The crash-report address the browser test build carries; nothing is ever sent to it. */
export const TEST_SENTRY_DSN = "https://0123456789abcdef0123456789abcdef@o1.ingest.sentry.io/42";
export const TEST_ANALYTICS_KEY = "phc_browsertest";

/** The production policy of the program; the script hashes are added per build, as the core does. */
export function productionPolicy(scriptHashes: readonly string[]): string {
  const directives: [string, string][] = [
    ["base-uri", "'self'"],
    [
      "connect-src",
      "ipc: http://ipc.localhost https://www.googleapis.com https://graph.microsoft.com https://us.i.posthog.com https://o1.ingest.sentry.io",
    ],
    ["default-src", "'self'"],
    ["font-src", "'self'"],
    ["form-action", "'none'"],
    ["frame-src", "'none'"],
    ["img-src", "'self' data: asset: http://asset.localhost"],
    ["object-src", "'none'"],
    ["script-src", ["'self'", ...scriptHashes].join(" ")],
    ["style-src", "'self' 'unsafe-inline'"],
  ];
  return directives.map(([name, sources]) => `${name} ${sources}`).join("; ");
}

function listFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? listFiles(path) : [path];
  });
}

/** Every script of a build. */
export function scriptFiles(site: string): string[] {
  return listFiles(site).filter((path) => path.endsWith(".js"));
}

/** "'sha256-…'" of every script of a build, sorted, as the program's asset table lists them. */
export function scriptHashes(site: string): string[] {
  return scriptFiles(site)
    .map((path) => `'sha256-${createHash("sha256").update(readFileSync(path)).digest("base64")}'`)
    .sort();
}

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

export interface StaticServer {
  origin: string;
  close(): Promise<void>;
}

/**
 * Serves a folder on 127.0.0.1 at a port the system picks. HTML responses carry `policy` as their
 * content security policy; `extraPages` adds pages that exist only in memory.
 */
export async function serveSite(site: string, policy: string | null, extraPages: Record<string, string> = {}): Promise<StaticServer> {
  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
    const extra = extraPages[path];
    let body: Buffer | null = extra !== undefined ? Buffer.from(extra) : null;
    if (body === null) {
      const file = normalize(join(site, path === "/" ? "index.html" : path));
      if (file.startsWith(site + sep)) {
        try {
          body = readFileSync(file);
        } catch {
          body = null;
        }
      }
    }
    if (body === null) {
      response.writeHead(404).end();
      return;
    }
    const type = CONTENT_TYPES[extname(path)] ?? "application/octet-stream";
    const headers: Record<string, string> = { "Content-Type": type, "Cache-Control": "no-store" };
    if (type.startsWith("text/html") && policy) headers["Content-Security-Policy"] = policy;
    response.writeHead(200, headers).end(body);
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}

export interface LaunchedBrowser {
  context: BrowserContext;
  /** A new page with the given appearance and motion preferences. */
  newPage(media: { colorScheme: "dark" | "light"; reducedMotion?: "reduce" | "no-preference" }): Promise<Page>;
  close(): Promise<void>;
}

/** Debian's Chromium, headless, with a fresh empty profile and no traffic of its own. */
export async function launchChromium(): Promise<LaunchedBrowser> {
  const profile = mkdtempSync(join(tmpdir(), "chimewell-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    timeout: 60_000,
    viewport: { width: 900, height: 720 },
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // Nothing resolves but the loopback: a request that escaped the tests' routes fails here.
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
    ],
  });
  return {
    context,
    newPage: async (media) => {
      const page = await context.newPage();
      await page.emulateMedia({ colorScheme: media.colorScheme, reducedMotion: media.reducedMotion ?? "no-preference" });
      return page;
    },
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** The colour a token resolves to inside an element, as the engine serialises colours. */
export function resolvedToken(page: Page, selector: string, token: string): Promise<string> {
  return page
    .locator(selector)
    .first()
    .evaluate((element, name) => {
      const probe = document.createElement("span");
      probe.style.color = `var(${name})`;
      element.appendChild(probe);
      const colour = getComputedStyle(probe).color;
      probe.remove();
      return colour;
    }, token);
}
