#!/usr/bin/env python3
"""The Makefile's JOBS reaches the builds it starts: what `make -n` would run, for each target that
builds, carries the job count given on the command line."""

import os
import re
import subprocess
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def planned(target, jobs):
    """The commands that `make <target> JOBS=<jobs>` would run, without running any."""
    result = subprocess.run(
        ["make", "-n", "-C", ROOT, target, f"JOBS={jobs}", "BUILD=/nonexistent/build", "TESTBUILD=/nonexistent/test"],
        capture_output=True,
        text=True,
        check=True,
    )
    return result.stdout.splitlines()


class MakeJobsTest(unittest.TestCase):
    def test_each_build_takes_the_job_count(self):
        # The command that builds, and how it names its job count.
        cases = (
            ("build", r"cmake --build /nonexistent/build .*-j(\d+)"),
            ("build-test", r"cmake --build /nonexistent/test .*-j(\d+)"),
            ("package-windows", r"CHIMEWELL_WINDOWS_JOBS=(\d+) tools/windows-tests package /nonexistent/build/build-win"),
        )
        for target, pattern in cases:
            for jobs in (1, 3):
                with self.subTest(target=target, jobs=jobs):
                    found = [m.group(1) for line in planned(target, jobs) if (m := re.search(pattern, line))]
                    self.assertEqual(found, [str(jobs)], f"make {target} JOBS={jobs} would run:\n" + "\n".join(planned(target, jobs)))


if __name__ == "__main__":
    unittest.main()
