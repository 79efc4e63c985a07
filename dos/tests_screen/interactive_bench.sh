#!/usr/bin/env bash
# Times an interactive Search and Log on the full screen against the same
# search in quiet batch mode, over one tree.
#
# usage: interactive_bench.sh PURGATEX DATA_DIR TREE [RUNS]
#
# Both run in the same 80 x 25 tmux pane, one after the other, RUNS times
# (default 5), so that they share the machine's conditions:
#   interactive: `purgatex TREE -l < /dev/null`: the screen is drawn as for
#                a user; when the results stand, the ended input ends it;
#   batch:       `purgatex TREE -b -l -q < /dev/null`.
# Printed: the best wall time of each, their ratio (interactive / batch),
# and the same for the processor time (user + system), e.g.
#   interactive_seconds 0.612
#   batch_quiet_seconds 0.540
#   ratio 1.13
#   interactive_cpu_seconds 0.600
#   batch_quiet_cpu_seconds 0.530
#   cpu_ratio 1.13
set -eu
purgatex=$1
data=$2
tree=$3
runs=${4:-5}
export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/purgatex-bench.XXXXXX")
# The server's socket goes with the work directory.
tm() { tmux -u -S "$work/tmux.sock" -f "$work/tmux.conf" "$@"; }
trap 'tm kill-server > /dev/null 2>&1; rm -rf "$work"' EXIT
printf 'set -g status off\nset -s escape-time 0\nset -g default-terminal tmux-256color\n' > "$work/tmux.conf"

q() { printf %q "$1"; }
{
  echo "cd $(q "$work")"
  echo "export PURGATEX=$(q "$data")"
  # One run of each first, so that both find the tree in the cache.
  echo "$(q "$purgatex") $(q "$tree") -l < /dev/null"
  echo "$(q "$purgatex") $(q "$tree") -b -l -q < /dev/null > /dev/null"
  echo "TIMEFORMAT='%R %U %S'"
  echo "for i in \$(seq $runs); do"
  echo "  { time $(q "$purgatex") $(q "$tree") -l < /dev/null 2> /dev/null; } 2>> interactive.times"
  echo "  { time $(q "$purgatex") $(q "$tree") -b -l -q < /dev/null > /dev/null 2>&1; } 2>> batch.times"
  echo "done"
  echo "touch done"
  echo "exec sleep 600"
} > "$work/run.sh"
tm new-session -d -s t -x 80 -y 25 "bash $(q "$work/run.sh")"
while [ ! -e "$work/done" ]; do sleep 0.05; done

# Lines of "wall user system".
best_wall() { grep -E '^[0-9.]+ [0-9.]+ [0-9.]+$' "$1" | awk '{ print $1 }' | sort -g | head -n 1; }
best_cpu() { grep -E '^[0-9.]+ [0-9.]+ [0-9.]+$' "$1" | awk '{ printf "%.3f\n", $2 + $3 }' | sort -g | head -n 1; }
iw=$(best_wall "$work/interactive.times")
bw=$(best_wall "$work/batch.times")
ic=$(best_cpu "$work/interactive.times")
bc=$(best_cpu "$work/batch.times")
echo "interactive_seconds $iw"
echo "batch_quiet_seconds $bw"
awk -v i="$iw" -v b="$bw" 'BEGIN { printf "ratio %.2f\n", (b > 0 ? i / b : 0) }'
echo "interactive_cpu_seconds $ic"
echo "batch_quiet_cpu_seconds $bc"
awk -v i="$ic" -v b="$bc" 'BEGIN { printf "cpu_ratio %.2f\n", (b > 0 ? i / b : 0) }'
