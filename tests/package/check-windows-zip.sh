#!/usr/bin/env bash
# Builds the Windows zip in the Windows build folder that win32/build configured and checks what a
# user unpacks: the program, the loader beside it, and a short text in Windows line ends that says
# what to do when the WebView2 Runtime is missing and how to quit.
# Usage: check-windows-zip.sh WINDOWS_BUILD_DIR
set -euo pipefail
build=$1
cmake --build "$build" --target package-windows >/dev/null
python3 - "$build/chimewell-windows.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = sorted(z.namelist())
    expected = ["README.txt", "WebView2Loader.dll", "chimewell.exe"]
    if names != expected:
        sys.exit(f"check-windows-zip: the zip holds {names}, not {expected}")
    text = z.read("README.txt")
problems = []
if b"\n" in text.replace(b"\r\n", b""):
    problems.append("README.txt has line ends other than CRLF")
words = text.decode("utf-8")
for needed in ("WebView2 Runtime", "https://go.microsoft.com/fwlink/p/?LinkId=2124703", "Start chimewell.exe again",
               '"Quit Chimewell"', "right-click"):
    if needed not in words:
        problems.append(f"README.txt does not say {needed!r}")
if problems:
    sys.exit("check-windows-zip: " + "; ".join(problems))
print(f"check-windows-zip: ok ({', '.join(names)})")
PY
