#!/usr/bin/env bash
# The printing tests: the print spooler with its PDF printer first (as
# root, see scripts/cups.sh), then the rig's Printing suite under Wine.
set -euo pipefail
cups=$1
rig=$2
bash "$cups"
exec wine "$rig" --gtest_filter='Printing.*'
