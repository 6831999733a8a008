import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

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
    rollupOptions: {
      input: {
        index: resolve(import.meta.dirname, "index.html"),
        overlay: resolve(import.meta.dirname, "overlay.html"),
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
