// Builds the pages once for all browser tests: the production pages (with an error-report address
// and an analytics key, so both clients start) and the component harness.
import { rmSync } from "node:fs";
import { join } from "node:path";
import { build, type InlineConfig } from "vite";
import { HARNESS_SITE, PAGES_DIR, PRODUCTION_SITE, TEST_ANALYTICS_KEY, TEST_SENTRY_DSN } from "./support";

async function buildWith(config: InlineConfig, env: Record<string, string>): Promise<void> {
  const saved = Object.fromEntries(Object.keys(env).map((key) => [key, process.env[key]]));
  Object.assign(process.env, env);
  try {
    await build({ configFile: join(PAGES_DIR, "vite.config.ts"), root: PAGES_DIR, logLevel: "warn", ...config });
  } finally {
    for (const [key, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[key];
      else process.env[key] = value;
    }
  }
}

export default async function setup(): Promise<void> {
  rmSync(PRODUCTION_SITE, { recursive: true, force: true });
  rmSync(HARNESS_SITE, { recursive: true, force: true });
  await buildWith(
    { build: { outDir: PRODUCTION_SITE, emptyOutDir: true } },
    { CHIMEWELL_SENTRY_DSN: TEST_SENTRY_DSN, CHIMEWELL_ANALYTICS_KEY: TEST_ANALYTICS_KEY },
  );
  await buildWith(
    {
      build: {
        outDir: HARNESS_SITE,
        emptyOutDir: true,
        rolldownOptions: {
          input: {
            components: join(PAGES_DIR, "tests/browser/harness/components.html"),
            settings: join(PAGES_DIR, "tests/browser/harness/settings.html"),
          },
        },
      },
    },
    {},
  );
}
