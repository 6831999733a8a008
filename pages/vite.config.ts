import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

const here = import.meta.dirname;

// Modules that both pages load up front: the component library, the bridge, the shared modules and
// the libraries they stand on. The analytics client and the notification module stay out of it, so
// they load only on demand.
const SHARED_PACKAGES = /\/node_modules\/(preact|lucide-preact|@sentry)\//;
const SHARED_SOURCES = `${resolve(here, "src/shared")}/`;
const ON_DEMAND_SOURCES = [resolve(here, "src/shared/notification.ts")];

function isShared(id: string): boolean {
  if (ON_DEMAND_SOURCES.includes(id)) return false;
  return SHARED_PACKAGES.test(id) || id.startsWith(SHARED_SOURCES);
}

// Two pages, one shared chunk; the core embeds everything in dist/ and serves it from app://localhost.
export default defineConfig({
  root: ".",
  base: "/",
  envPrefix: "CHIMEWELL_",
  oxc: {
    jsx: { runtime: "automatic", importSource: "preact" },
  },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    // Every asset is a file of its own: the policy admits no inline data for scripts.
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rolldownOptions: {
      input: {
        panel: resolve(here, "index.html"),
        overlay: resolve(here, "overlay.html"),
      },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        // Text outside ASCII is written as escapes: WebKit keeps an all-ASCII script as its bytes,
        // but decodes any other into a UTF-16 copy each time it reads the source again.
        charset: "ascii",
        codeSplitting: {
          groups: [{ name: "components", test: isShared }],
        },
      },
    },
  },
  test: {
    environment: "node",
    // Suites named *.tz.test.ts depend on local calendar days; they run once under each of
    // these zones, each with a daylight-saving change (Lord Howe's moves by half an hour).
    projects: [
      {
        extends: true,
        test: { name: "pages", include: ["src/**/*.test.{ts,tsx}"], exclude: ["**/node_modules/**", "src/**/*.tz.test.{ts,tsx}"] },
      },
      ...["America/New_York", "Europe/Berlin", "Australia/Lord_Howe"].map((zone) => ({
        extends: true as const,
        test: { name: `tz ${zone}`, include: ["src/**/*.tz.test.{ts,tsx}"], env: { TZ: zone } },
      })),
    ],
  },
});
