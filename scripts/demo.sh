#!/usr/bin/env bash
# Builds everything, makes a small tree of invented games from the demo
# database and runs a batch Search and Log over it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build
make -s all
bin=$PWD/build/bin
tree=$(mktemp -d /tmp/purgatex-demo.XXXXXX)
trap 'rm -rf "$tree"' EXIT
"$bin/purgadb" fake data/demo_games.json "$tree/games"
mkdir -p "$tree/games/docs" && echo "not a game" > "$tree/games/docs/readme.txt"
cd "$tree"
"$bin/purgatex" "$tree/games" -b -l -fdemo.log
echo
echo "---- demo.log ----"
cat demo.log
