#!/usr/bin/env bash
# Builds the Windows zip in the Windows build folder that win32/build configured and checks what a
# user unpacks: the program, the loader beside it, a short text in Windows line ends that says what
# to do when the WebView2 Runtime is missing, how to quit, what starts with Windows and what the
# program keeps where, and the notices of the third-party software that the program carries.
# Usage: check-windows-zip.sh WINDOWS_BUILD_DIR
set -euo pipefail
build=$1
cmake --build "$build" --target package-windows >/dev/null
version=$(sed -n 's/^project(Chimewell VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
python3 - "$build/chimewell-windows.zip" "$version" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = sorted(z.namelist())
    expected = ["README.txt", "THIRD-PARTY-NOTICES.txt", "WebView2Loader.dll", "chimewell.exe"]
    if names != expected:
        sys.exit(f"check-windows-zip: the zip holds {names}, not {expected}")
    texts = {name: z.read(name) for name in ("README.txt", "THIRD-PARTY-NOTICES.txt")}
problems = []
for name, text in texts.items():
    if b"\n" in text.replace(b"\r\n", b""):
        problems.append(f"{name} has line ends other than CRLF")
readme = texts["README.txt"].decode("utf-8")
for needed in ("WebView2 Runtime", "https://go.microsoft.com/fwlink/p/?LinkId=2124703", "Start chimewell.exe again",
               '"Quit Chimewell"', "right-click", f"version {sys.argv[2]}", "Run anyway", '"Launch at startup"',
               r"%LOCALAPPDATA%\Chimewell", "Credential Manager", '"Chimewell:"',
               r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run", "THIRD-PARTY-NOTICES.txt"):
    if needed not in readme:
        problems.append(f"README.txt does not say {needed!r}")
# Every library linked into chimewell.exe and every package embedded in its pages, each with the text
# of its licence (a phrase of it).
notices = texts["THIRD-PARTY-NOTICES.txt"].decode("utf-8")
# A section: its title between two rules, then its text up to the next rule.
parts = notices.split("=" * 78)
sections = {parts[i].strip(): parts[i + 1] for i in range(1, len(parts) - 1, 2)}
for component, phrase in (
    ("libcurl", "Daniel Stenberg"),
    ("PCRE2", "University of Cambridge"),
    ("libsodium", "Frank Denis"),
    ("Brotli", "Brotli Authors"),
    ("mingw-w64 runtime", "Redistributions in binary form"),
    ("nlohmann/json", "Niels Lohmann"),
    ("preact", "Permission is hereby granted"),
    ("lucide-preact", "Permission to use, copy, modify"),
    ("@sentry/browser ", "Functional Software"),
    ("@sentry/core", "Functional Software"),
    ("posthog-js", "Apache License"),
    ("WebView2Loader.dll", "Microsoft"),
):
    found = [text for title, text in sections.items() if title.startswith(component) or f"({component}" in title]
    if not found:
        problems.append(f"THIRD-PARTY-NOTICES.txt has no section for {component}")
    elif not any(phrase in text for text in found):
        problems.append(f"the notice of {component} does not hold its licence ({phrase!r})")
if problems:
    sys.exit("check-windows-zip: " + "; ".join(problems))
print(f"check-windows-zip: ok ({', '.join(names)})")
PY
