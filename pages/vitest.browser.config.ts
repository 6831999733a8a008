import { defineConfig } from "vitest/config";

// Pages and components in Debian's Chromium; the pages are built once by the global set-up.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    globalSetup: ["tests/browser/global-setup.ts"],
    testTimeout: 30_000,
    hookTimeout: 90_000,
  },
});
