#!/usr/bin/env bash
# Makes the Windows installer from the directory that holds both halves'
# programs, the data files, the help files and readme.txt:
#   make_installer.sh BIN_DIR OUT_DIR
# Prints the installer's path.
set -euo pipefail
bin=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
version=$(sed -n '1s/^purgatex (\([^)]*\)).*/\1/p' "$here/../deb/changelog")
for f in purgatew.exe purgatex.exe wipenote.dat purgatex.hlp gamelist.hlp readme.txt purgatex.cfg main.ovl; do
  [ -f "$bin/$f" ] || { echo "make_installer.sh: $bin/$f is missing (make all builds it)" >&2; exit 1; }
done
setup=$out/purgatex-${version}-setup.exe
makensis -V2 -NOCD "-DBIN=$bin" "-DOUT=$setup" "-DVERSION=$version" "$here/purgatex.nsi" > /dev/null
echo "$setup"
