#!/usr/bin/env bash
# The printing tests: the print spooler with its PDF printer first (as
# root, see scripts/cups.sh), then the rig's Printing suite under Wine. The
# printer's files land in ~/PDF of the user who prints.
set -euo pipefail
cups=$1
rig=$2
bash "$cups"
mkdir -p "$HOME/PDF"
export PURGA_PDF_UNIX_DIR="$HOME/PDF"
export PURGA_PDF_DIR="Z:${HOME//\//\\}\\PDF"
exec wine "$rig" --gtest_filter='Printing.*'
