#!/usr/bin/env python3
"""The real program started by an ordinary user, with and without the file capability that wake timers
need (`setcap cap_wake_alarm+ep`, as the settings and the README advise). The program starts itself
once to set the allocator's environment; with a capability the start is secure-exec, where glibc's
loader ignores those settings and takes some of them out of the variable, and the program must not
start itself again at all. Each start is counted by tracing execve; the run ends in main, on the
missing display."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path

PROGRAM = os.environ["CHIMEWELL_BIN"]
NOBODY = "65534"


def starts_of(program, limit):
    """Runs `program` as nobody without a display and counts its starts (successful or not) until it
    ends, or until it has started more than `limit` times (then it is stopped). Answers the count and
    what the program wrote."""
    folder = Path(program).parent
    environment = {"PATH": os.environ["PATH"], "HOME": str(folder), "LANG": "C.UTF-8"}
    read_end, write_end = os.pipe()
    output = folder / "output"
    with open(output, "wb") as written:
        tracer = subprocess.Popen(
            ["strace", "-f", "-qq", "-e", "trace=execve", "-e", "signal=none", "-o", f"/dev/fd/{write_end}",
             "setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", program],
            env=environment, stdin=subprocess.DEVNULL, stdout=written, stderr=subprocess.STDOUT,
            pass_fds=(write_end,), start_new_session=True)
    os.close(write_end)
    starts = 0
    with os.fdopen(read_end) as trace:
        for line in trace:
            if f'execve("{program}"' in line:
                starts += 1
                if starts > limit:
                    os.killpg(tracer.pid, signal.SIGKILL)
                    break
    tracer.wait()
    return starts, output.read_text(errors="replace")


@unittest.skipUnless(os.geteuid() == 0, "giving a file a capability (setcap) needs root; CI runs as root")
class StartWithCapabilityTest(unittest.TestCase):
    def test_the_program_starts_itself_once_and_not_at_all_with_a_capability(self):
        cases = [
            # (what, capability, starts: the user's and the program's own)
            ("no capability", None, 2),
            ("the wake timers' capability", "cap_wake_alarm+ep", 1),
        ]
        for what, capability, expected in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                os.chmod(folder, 0o755)
                program = str(Path(folder) / "chimewell")
                shutil.copy(PROGRAM, program)
                os.chown(folder, int(NOBODY), int(NOBODY))
                if capability:
                    subprocess.run(["setcap", capability, program], check=True)
                starts, output = starts_of(program, expected)
                self.assertEqual(starts, expected, f"started {starts} times; it wrote:\n{output[-2000:]}")
                # It got to main: the shell found no display there.
                self.assertIn("cannot open the display", output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
