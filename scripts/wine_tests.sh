#!/usr/bin/env bash
# The Windows tests under Wine, in a Wine prefix and an X display of their
# own: `bash scripts/wine_tests.sh [ctest options]`, e.g. `-R wine_console`
# to run some of them. Needs a build (make all) and root for the printer.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${BUILD:-$PWD/build}
jobs=$(nproc)
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/purga-wine.XXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Xvfb picks a free display and tells us its number.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$display_file" > /dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX" "$display_file"' EXIT
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n 1 "$display_file")
# The printing tests print to a PDF printer of the spooler.
bash scripts/cups.sh
# One wine server for the whole phase, and Wine's own services started here
# with their output going nowhere: started by the first test instead, they
# would hold that test's output pipe open, and ctest would wait for the test
# until the services end with the server, after the last test.
wineserver -p < /dev/null > /dev/null 2>&1
wineboot -i < /dev/null > /dev/null 2>&1
# The desktop's process likewise, which the first program with a window
# would start otherwise.
wine explorer.exe /desktop < /dev/null > /dev/null 2>&1 &
ctest --test-dir "$B/win" --output-on-failure -j"$(( jobs > 4 ? 4 : jobs ))" "$@"
