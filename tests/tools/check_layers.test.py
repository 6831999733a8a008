#!/usr/bin/env python3
"""tools/check-layers over small trees: quiet on a tree laid out as the rules say, and each rule
firing, on its own line and nowhere else, when one file breaks it."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check-layers")

# A tree that keeps every rule, with what a reader could mistake for a fault: the generated settings
# header, ordinary libraries in a subsystem, conditions that name no operating system, and
# directives inside comments and raw strings.
CLEAN = {
    "src/lib/result.h": '#pragma once\n#include "lib/text.h"\n#include <string>\n',
    "src/lib/text.h": "#pragma once\n#include <string_view>\n",
    "src/lib/version.cpp": '#include "build_settings.h"\n#include "lib/result.h"\n#ifndef CHIMEWELL_VERSION\n#endif\n',
    "src/desktop/app.h": '#pragma once\n#include "desktop/window.h"\n#include "lib/result.h"\n',
    "src/desktop/window.h": '#pragma once\n#include "lib/result.h"\n',
    "src/platform/theme.h": '#pragma once\n#include "lib/result.h"\n#include "platform/image_decoder.h"\n',
    "src/platform/image_decoder.h": '#pragma once\n#include "lib/result.h"\n',
    "src/platform/linux/glib_ptr.h": "#pragma once\n#include <glib.h>\n",
    "src/platform/linux/theme.cpp": ('#include "platform/theme.h"\n#include "platform/linux/glib_ptr.h"\n#include "glib_ptr.h"\n'
                                     "#include <gio/gio.h>\n#include <unistd.h>\n#ifdef __x86_64__\n#endif\n"),
    "src/platform/windows/theme.cpp": '#include "platform/theme.h"\n#include <windows.h>\n#include <winhttp.h>\n',
    "src/shell/channel.h": '#pragma once\n#include "commands/commands.h"\n#include "desktop/app.h"\n',
    "src/shell/gtk/host.cpp": ('#include "platform/linux/glib_ptr.h"\n#include "shell/channel.h"\n'
                               "#include <gtk/gtk.h>\n#if defined(G_OS_UNIX)\n#endif\n"),
    "src/app/main.cpp": ('#include "app/ports.h"\n#include "platform/linux/glib_ptr.h"\n'
                         '#include "shell/channel.h"\n#include <unistd.h>\n'),
    "src/app/ports.h": '#pragma once\n#include "platform/theme.h"\n',
    "src/commands/commands.h": (
        '#pragma once\n#include "desktop/app.h"\n#include "lib/result.h"\n'
        "#include <curl/curl.h>\n#include <nlohmann/json.hpp>\n#include <pcre2.h>\n#include <sodium.h>\n"
        "#if CHIMEWELL_TEST_BUILD\n#endif\n"
        "// #ifdef _WIN32 in a comment\n"
        '/* a block comment\n#include "shell/channel.h"\n#include <windows.h>\n*/\n'
        'const char* script = R"js(\n#if _WIN32 // a page\'s text, not a directive\n)js";\n'
        'const char* path = "//#include <gtk/gtk.h>";\n'),
    "src/tray/tray_menu.cpp": '#include "tray_menu.h"\n#include "./tray_menu.h"\n#include "commands/commands.h"\n',
    "src/tray/tray_menu.h": '#pragma once\n#include "desktop/app.h"\n#include "platform/theme.h"\n',
}

SUBSYSTEM = "a subsystem includes neither the shells"
OS_HEADER = "GUI and operating-system headers belong in"
OS_CONDITION = "code picked by operating system or compiler belongs in"

# One broken file each: (its path, its text, the faults expected as (line, words of the message)).
FAULTS = [
    ("src/lib/bad.cpp", '#include "lib/result.h"\n#include "desktop/app.h"\n',
     [(2, 'includes "desktop/app.h": the foundation (src/lib) includes nothing of ours outside src/lib')]),
    ("src/lib/bad.cpp", "#include <pthread.h>\n", [(1, f"includes <pthread.h>: {OS_HEADER}")]),
    ("src/desktop/bad.h", '#include "shell/channel.h"\n',
     [(1, 'includes "shell/channel.h": the desktop shell\'s interface (src/desktop) includes only lib/ and desktop/')]),
    ("src/desktop/bad.h", '#include "commands/commands.h"\n', [(1, "includes only lib/ and desktop/")]),
    ("src/desktop/bad.h", "#include <glib.h>\n", [(1, f"includes <glib.h>: {OS_HEADER}")]),
    ("src/platform/bad.h", '#include "desktop/window.h"\n',
     [(1, "a port header (src/platform/*.h) includes only lib/ and other port headers")]),
    ("src/platform/bad.h", '#include "platform/linux/glib_ptr.h"\n', [(1, "a port header")]),
    ("src/platform/linux/bad.cpp", '#include "platform/windows/theme.h"\n',
     [(1, "a Linux adapter includes only lib/, the port headers and platform/linux/")]),
    ("src/platform/linux/bad.cpp", '#include "../../desktop/app.h"\n', [(1, "a Linux adapter")]),
    ("src/platform/windows/bad.cpp", '#include "tray/tray_menu.h"\n', [(1, "a Windows adapter")]),
    ("src/shell/gtk/bad.cpp", '#include "app/ports.h"\n',
     [(1, "the shells (src/shell) never include the composition root (src/app)")]),
    ("src/tray/bad.cpp", '#include "tray/tray_menu.h"\n#include "shell/gtk/host.h"\n', [(2, SUBSYSTEM)]),
    ("src/tray/bad.cpp", '#include "app/ports.h"\n', [(1, SUBSYSTEM)]),
    ("src/tray/bad.cpp", '#include "../shell/channel.h"\n', [(1, SUBSYSTEM)]),
    ("src/tray/bad.cpp", '#include "platform/linux/glib_ptr.h"\n', [(1, SUBSYSTEM)]),
    ("src/tray/bad.cpp", '#include "platform/windows/theme.h"\n', [(1, SUBSYSTEM)]),
    ("src/tray/bad.cpp", "#include <gtk/gtk.h>\n#include <webkit2/webkit2.h>\n#include <gio/gio.h>\n",
     [(1, OS_HEADER), (2, OS_HEADER), (3, OS_HEADER)]),
    ("src/http/bad.cpp", "#include <windows.h>\n#include <winhttp.h>\n#include <sys/socket.h>\n#include <dlfcn.h>\n",
     [(1, OS_HEADER), (2, OS_HEADER), (3, OS_HEADER), (4, OS_HEADER)]),
    ("src/http/bad.cpp", "#  include <unistd.h>\n#include <X11/Xlib.h>\n#include <gst/gst.h>\n",
     [(1, OS_HEADER), (2, OS_HEADER), (3, OS_HEADER)]),
    ("src/http/bad.cpp", "#ifdef _WIN32\n#endif\n", [(1, f"#ifdef on _WIN32: {OS_CONDITION}")]),
    ("src/http/bad.cpp", "#if 1\n#elif !defined(__MINGW32__)\n#endif\n#ifndef __linux__\n#endif\n",
     [(2, "#elif on __MINGW32__"), (4, "#ifndef on __linux__")]),
    ("src/app/bad.cpp", "int a;\n#if CHIMEWELL_TEST_BUILD && \\\n    defined(_MSC_VER)\n#endif\n",
     [(2, "#if on _MSC_VER")]),
    ("src/lib/bad.cpp", "#if defined G_OS_WIN32\n#endif\n", [(1, "#if on G_OS_WIN32")]),
    ("src/desktop/bad.h", "  #  if defined(__APPLE__)\n#endif\n", [(1, "#if on __APPLE__")]),
]


def run_check(files):
    """Writes the files into a new folder and runs the check there: (exit status, output lines)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        result = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return result.returncode, result.stdout.splitlines(), result.stderr


class CheckLayers(unittest.TestCase):
    def test_a_tree_that_keeps_the_rules_passes_quietly(self):
        status, lines, _ = run_check(CLEAN)
        self.assertEqual(lines, [])
        self.assertEqual(status, 0)

    def test_each_rule_names_the_file_and_line_that_breaks_it(self):
        for path, text, expected in FAULTS:
            with self.subTest(path=path, text=text):
                status, lines, stderr = run_check({**CLEAN, path: text})
                self.assertEqual(status, 1)
                self.assertEqual(len(lines), len(expected), lines)
                for line, (number, words) in zip(lines, expected):
                    self.assertTrue(line.startswith(f"{path}:{number}: "), line)
                    self.assertIn(words, line)
                self.assertIn(f"check-layers: {len(expected)} faults", stderr)

    def test_headers_that_share_a_file_name_are_both_named(self):
        status, lines, _ = run_check({**CLEAN, "src/tray/app.h": "#pragma once\n"})
        self.assertEqual(status, 1)
        self.assertEqual(lines, [
            "src/desktop/app.h:1: header name app.h is also src/tray/app.h: no two headers under src/ share a file name",
            "src/tray/app.h:1: header name app.h is also src/desktop/app.h: no two headers under src/ share a file name",
        ])

    def test_a_folder_without_sources_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            result = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("is not a folder", result.stderr)


if __name__ == "__main__":
    unittest.main()
