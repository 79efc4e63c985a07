#!/usr/bin/env bash
# The Windows tests under Wine, in a Wine prefix and an X display of their
# own: `bash scripts/wine_tests.sh [ctest options]`, e.g. `-R wine_console`
# to run some of them. Needs a build (make all) and root for the printer.
# What the phase makes goes at the end: the prefix, the display and the
# wine server's socket directory; a test that leaves something in Wine's
# %TEMP% fails the phase.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${BUILD:-$PWD/build}
jobs=$(nproc)
top=$(mktemp -d /tmp/purga-wine.XXXXXX)
export WINEPREFIX=$top/prefix
mkdir "$WINEPREFIX"
# The server names its socket directory after the prefix's device and inode.
server_dir=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Xvfb makes /tmp/.X11-unix when no X server has; it goes again with us.
x11_dir_made=0
[ -d /tmp/.X11-unix ] || x11_dir_made=1
# Xvfb picks a free display and tells us its number.
display_file=$top/display
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$display_file" > /dev/null 2>&1 &
xvfb_pid=$!
finish() {
  kill $xvfb_pid 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wait $xvfb_pid 2>/dev/null || true
  rm -rf "$top"
  for d in "${TMPDIR:-/tmp}"/.wine-* "${TMPDIR:-/tmp}"/wine-*; do
    if [ -d "$d/$server_dir" ]; then rm -rf "${d:?}/$server_dir"; rmdir "$d" 2>/dev/null || true; fi
  done
  [ $x11_dir_made = 0 ] || rmdir /tmp/.X11-unix 2>/dev/null || true
}
trap finish EXIT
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

# What is in the temporary directories before the tests: Wine's own.
wine_temp=$(find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 2 -iname temp -type d | head -n 1)
[ -n "$wine_temp" ] || wine_temp=$WINEPREFIX/drive_c/windows/temp
listing() { (cd "$1" 2>/dev/null && find . -mindepth 1 -maxdepth 1 | sort) || true; }
temp_before=$(listing "$wine_temp")

rc=0
ctest --test-dir "$B/win" --output-on-failure -j"$(( jobs > 4 ? 4 : jobs ))" "$@" || rc=$?

# wine_ppds is the printer driver's cache of Wine's own.
left=$(comm -13 <(echo "$temp_before") <(listing "$wine_temp") | grep -v '^\./wine_ppds$' | sed 's|^\./|%TEMP%\\|' || true)
if [ -n "$left" ]; then
  echo "== the Windows tests left these behind:"
  echo "$left"
  [ $rc != 0 ] || rc=1
fi
exit $rc
