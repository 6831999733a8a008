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
    include: ["src/**/*.test.{ts,tsx}"],
    environment: "node",
  },
});
