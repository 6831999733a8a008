#!/usr/bin/env python3
"""Command round trip through the real shell (page -> channel -> access check -> router -> page),
measured in the page with performance.now(). Run inside tools/test-session; reports, never asserts.

    tools/test-session tools/bench/shell_roundtrip.py BUILD_DIR
"""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
from webdriver import Driver  # noqa: E402

# The page's clock is coarse (about 1 ms), so each sample is the mean of a batch of sequential calls.
SAMPLES = 400
BATCH = 10
MEASURE = """
const done = arguments[arguments.length - 1];
const [command, samples, batch] = [arguments[0], arguments[1], arguments[2]];
(async () => {
  const times = [];
  for (let i = 0; i < 50; i++) await window.__CHIMEWELL__.invoke(command, {}).catch(() => {});
  for (let i = 0; i < samples; i++) {
    const start = performance.now();
    for (let j = 0; j < batch; j++) await window.__CHIMEWELL__.invoke(command, {}).catch(() => {});
    times.push((performance.now() - start) / batch);
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  done({p50: at(0.5), p99: at(0.99), max: times[times.length - 1]});
})();
"""


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build-test").resolve()
    harness = build / "tests" / "chimewell_shell_harness"
    driver = Driver()
    try:
        session = driver.session(str(harness), ["--automation", "--window", "panel=probe.html",
                                                "--payload", json.dumps({"eventId": "bench"})])
        session.window_by_label("panel")
        for command, what in [("overlay_payload", "application command through the router"),
                              ("plugin:app|name", "shell operation")]:
            result = session.run_async(MEASURE, command, SAMPLES, BATCH, timeout=300)
            print(f"command round trip, {what} ({command}), {SAMPLES} samples of {BATCH} calls: "
                  f"p50 {result['p50'] * 1000:.0f} us, p99 {result['p99'] * 1000:.0f} us, "
                  f"max {result['max'] * 1000:.0f} us")
        session.close()
    finally:
        driver.stop()


if __name__ == "__main__":
    main()
