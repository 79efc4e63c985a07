#!/usr/bin/env bash
# Builds purgatex, purgadb and the demo database (only those, so that it
# takes well under a minute), makes a small tree of invented games from the
# demo database and runs a batch Search and Log over it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build
bin=$PWD/build/bin
# The same build directory and settings as `make native`.
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPURGA_BIN_DIR="$bin" > /dev/null
cmake --build build/native -j"$(nproc)" --target purgatex purgadb demo_database > /dev/null
tree=$(mktemp -d /tmp/purgatex-demo.XXXXXX)
trap 'rm -rf "$tree"' EXIT
"$bin/purgadb" fake data/demo_games.json "$tree/games"
mkdir -p "$tree/games/docs" && echo "not a game" > "$tree/games/docs/readme.txt"
cd "$tree"
"$bin/purgatex" "$tree/games" -b -l -fdemo.log
echo
echo "---- demo.log ----"
cat demo.log
