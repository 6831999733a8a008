#!/usr/bin/env python3
"""tools/check-startup-list against a small program compiled here as the program is (-Os, -g, one
section per function) and put in an archive: which listed names it takes as placed, which as code the
compiler folded into its callers (a warning), and which as gone (an error that names them)."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check-startup-list")

SOURCE = """
namespace chimewell {
struct Widget {
    explicit Widget(int size);
    int size() const { return m_size; }
    int m_size;
};
Widget::Widget(int size) : m_size(size) {}
namespace {
int hidden(int y) { return y + 2; }
}
static int helper(int x) { return x * 3 + 1; }
int api(int z) { Widget w(z); return helper(z) + hidden(w.size()); }
}
int main() { return chimewell::api(1); }
"""

# Sections of their own in the object.
API = ".text._ZN9chimewell3apiEi"
BASE_CONSTRUCTOR = ".text._ZN9chimewell6WidgetC2Ei"
MAIN = ".text.startup.main"
# The complete object constructor: another name of the base constructor's body, in its section.
COMPLETE_CONSTRUCTOR = ".text._ZN9chimewell6WidgetC1Ei"
# Folded into `api`: a member defined in the class, an anonymous namespace's function, a static one.
SIZE = ".text._ZNK9chimewell6Widget4sizeEv"
HIDDEN = ".text._ZN9chimewell12_GLOBAL__N_16hiddenEi"
HELPER = ".text._ZN9chimewellL6helperEi"
# Names of nothing: a renamed `api`, a clone of a function that no longer exists.
RENAMED = ".text._ZN9chimewell8api_callEi"
GONE_CLONE = ".text._ZN9chimewell6vanishEi.constprop.0"

PLACED = [API, BASE_CONSTRUCTOR, COMPLETE_CONSTRUCTOR, MAIN]

# (what the case shows, listed sections, exit status, sections named as gone, count in the warning)
CASES = [
    ("every listed name places code", PLACED, 0, [], 0),
    ("functions the compiler put into their callers are a warning",
     PLACED + [SIZE, HIDDEN, HELPER], 0, [], 3),
    ("a clone of a function that still exists is a warning", PLACED + [API + ".isra.0"], 0, [], 1),
    ("another name of code whose section is not listed is a warning", [API, MAIN, COMPLETE_CONSTRUCTOR], 0, [], 1),
    ("a renamed function is an error that names it", PLACED + [SIZE, RENAMED], 1, [RENAMED], 1),
    ("a clone of a function that no longer exists is an error", PLACED + [GONE_CLONE], 1, [GONE_CLONE], 0),
]


class CheckStartupList(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        source = os.path.join(cls.folder.name, "program.cpp")
        with open(source, "w") as f:
            f.write(SOURCE)
        cls.object = os.path.join(cls.folder.name, "program.o")
        subprocess.run(["c++", "-std=c++20", "-Os", "-g", "-ffunction-sections", "-c", source, "-o", cls.object],
                       check=True)
        # The program's own code comes from static libraries: the same object inside an archive.
        cls.archive = os.path.join(cls.folder.name, "libprogram.a")
        subprocess.run(["ar", "rcs", cls.archive, cls.object], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def check(self, listed, *options, objects=None):
        path = os.path.join(self.folder.name, "startup-functions.txt")
        with open(path, "w") as f:
            f.write("# Written by tools/order-startup-code\n" + "".join(line + "\n" for line in listed))
        result = subprocess.run([sys.executable, CHECK, *options, path, *(objects or [self.archive])],
                                capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr

    def test_listed_names_against_the_objects(self):
        for what, listed, status, gone, folded in CASES:
            with self.subTest(what):
                code, output = self.check(listed)
                self.assertEqual(code, status, output)
                named = sorted(line.strip() for line in output.splitlines() if line.startswith("  .text"))
                self.assertEqual(named, sorted(gone), output)
                if gone:
                    self.assertIn(f"{len(gone)} of the {len(listed)} sections", output)
                    self.assertIn("tools/order-startup-code --keep build-order", output)
                if folded:
                    self.assertIn(f"warning: {folded} of the {len(listed)} sections", output)
                else:
                    self.assertNotIn("warning", output)

    def test_an_object_file_counts_like_an_archive(self):
        code, output = self.check(PLACED + [RENAMED], objects=[self.object])
        self.assertEqual(code, 1)
        self.assertIn(RENAMED, output)

    def test_the_link_only_warns(self):
        code, output = self.check(PLACED + [RENAMED], "--warn-only")
        self.assertEqual(code, 0)
        self.assertIn(RENAMED, output)

    def test_a_file_that_is_no_object_is_refused(self):
        code, output = self.check(PLACED, objects=[os.path.join(self.folder.name, "program.cpp")])
        self.assertNotEqual(code, 0)
        self.assertIn("program.cpp is neither an ELF object nor an archive of them", output)


if __name__ == "__main__":
    unittest.main()
