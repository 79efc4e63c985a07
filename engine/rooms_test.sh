#!/usr/bin/env bash
# The engine's rooms are built one on the other: run, then database, then
# scan. A room's files reach only into the rooms below it, base and
# platform (and the tests into the test support): this fails on any
# include that reaches up.
set -euo pipefail
top=${1:?the source tree}
fail=0
check() {
  local room=$1 allowed=$2
  # Every project include of the room's files, as file:line:path.
  while IFS= read -r hit; do
    path=${hit##*#include \"}
    path=${path%%\"*}
    if ! [[ $path =~ ^($allowed)$ ]]; then
      echo "${hit%%:*} reaches above its room: $path"
      fail=1
    fi
  done < <(cd "$top" && grep -rn --include='*.cc' --include='*.h' '^#include "' "engine/$room" || true)
}
# The record codec (records.h) stands alone, below every room: the run
# record holds the database's cfg record.
check run 'base/.*|platform/.*|engine/run/.*|engine/test_support/.*|engine/database/records\.h'
check database 'base/.*|platform/.*|engine/run/.*|engine/database/.*|engine/test_support/.*'
# The scan, the top room, reaches no program around the engine; its tests
# build their databases with the database writer.
check scan 'base/.*|platform/.*|engine/.*|tools/dbwrite\.h'
exit $fail
