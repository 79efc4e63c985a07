#!/usr/bin/env bash
# End-to-end tests of purgatex's full screen in a real terminal: the program
# runs in a tmux pane of 80 x 25, keys go in with send-keys, the screen comes
# back with capture-pane.
#
# usage: e2e.sh CASE PURGATEX PURGADB GAME_LIST
set -u
case_name=$1
purgatex=$(realpath "$2")
purgadb=$(realpath "$3")
game_list=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/purgatex-screen.XXXXXX")
# The server's socket lives in the work directory, so that it goes with it
# (tmux leaves its socket file behind when the server is killed).
tm() { tmux -u -S "$work/tmux.sock" -f "$work/tmux.conf" "$@"; }
cleanup() {
  # The pane's shell goes first: left to the hang-up it could still write
  # its exit code into the directory while that is removed.
  [ -s "$work/shell.pid" ] && kill -KILL "$(cat "$work/shell.pid")" 2> /dev/null
  tm kill-server > /dev/null 2>&1
  [ -n "${ro_mount:-}" ] && umount "$ro_mount" 2> /dev/null
  rm -rf "$work"
}
[ -n "${KEEP:-}" ] || trap cleanup EXIT

cat > "$work/tmux.conf" << 'EOF'
set -g status off
set -s escape-time 0
set -g default-terminal tmux-256color
set -g history-limit 0
EOF

screen_text() { tm capture-pane -p -t t 2> /dev/null | sed 's/ *$//'; }
fail() {
  echo "FAIL ($case_name): $*"
  echo "---- screen ----"
  screen_text
  echo "----------------"
  exit 1
}

# Waits until the screen shows the text (a fixed string), at most 10 s.
wait_for() {
  local i
  for ((i = 0; i < 500; i++)); do
    screen_text | grep -qF -- "$1" && return 0
    sleep 0.02
  done
  fail "the screen never showed: $1"
}
wait_gone() {
  local i
  for ((i = 0; i < 500; i++)); do
    screen_text | grep -qF -- "$1" || return 0
    sleep 0.02
  done
  fail "the screen still shows: $1"
}
# Waits for the program's end; prints its exit code.
wait_exit() {
  local i
  for ((i = 0; i < 500; i++)); do
    [ -s "$work/rc" ] && [ -s "$work/stty" ] && { cat "$work/rc"; return 0; }
    sleep 0.02
  done
  fail "purgatex did not end"
}
# Whether the terminal rang its bell (the flag stays set once it rang).
rang() { [ "$(tm display -p -t t '#{window_bell_flag}')" = 1 ]; }
wait_bell() {
  local i
  for ((i = 0; i < 500; i++)); do
    rang && return 0
    sleep 0.02
  done
  fail "the bell never rang"
}
keys() { tm send-keys -t t "$@"; }
# The row (1 to 25) as the terminal shows it.
row() { screen_text | sed -n "${1}p"; }
# Compares the screen with a reference capture (its first 25 lines: the
# characters of the screen), giving the program at most 5 s to get there.
same_as() {
  # SCREEN_WRITE_REFERENCE writes the captures of this script (for review);
  # main_screen.ref comes from the unit tests, with its attributes.
  if [ -n "${SCREEN_WRITE_REFERENCE:-}" ] && [ "$1" != main_screen.ref ]; then
    sleep 0.5
    screen_text > "$here/$1"
    return 0
  fi
  head -n 25 "$here/$1" | sed 's/ *$//' > "$work/expect"
  local i
  for ((i = 0; i < 250; i++)); do
    screen_text > "$work/actual"
    # capture-pane leaves out empty rows at the bottom of the pane.
    while [ "$(wc -l < "$work/actual")" -lt 25 ]; do echo >> "$work/actual"; done
    cmp -s "$work/expect" "$work/actual" && return 0
    sleep 0.02
  done
  diff -u "$work/expect" "$work/actual"
  fail "screen differs from $1"
}
# The pane's state after the program: full screen left, cursor shown, the
# terminal modes as before.
expect_restored() {
  [ "$(tm display -p -t t '#{alternate_on}')" = 0 ] || fail "still in the full screen"
  [ "$(tm display -p -t t '#{cursor_flag}')" = 1 ] || fail "cursor left hidden"
  [ "$(cat "$work/stty")" = same ] || fail "terminal modes changed: $(cat "$work/stty")"
}

# The database and a tree with one game, found below a path whose last 44
# characters do not depend on the scratch directory's name.
"$purgadb" build "$game_list" "$work/db" > /dev/null || fail "purgadb build"
"$purgadb" fake "$game_list" "$work/fakes" > /dev/null || fail "purgadb fake"
games=$work/search/first/second/third/fourth/games
mkdir -p "$games"
mv "$work/fakes/game0001" "$games/"

# Starts purgatex in a pane of the given size with the given arguments;
# run_env adds variables to its environment ("TERM=vt100"). With writer
# set, another program of the pane writes the files "say" and then "say2"
# to the terminal as they appear, over the full screen. With wrap set
# (through_link), purgatex runs behind a slow link.
run_env=
writer=
wrap=
start() {
  local cols=$1 rows=$2
  shift 2
  {
    echo "cd $(printf %q "$work")"
    # Until the end of the test this shell runs: it becomes the sleep below.
    echo 'echo $$ > shell.pid'
    echo 'before=$(stty -g)'
    [ -n "$writer" ] && echo '( for f in say say2; do for i in $(seq 500); do [ -e $f ] && break; sleep 0.02; done; cat $f; done ) &'
    # The shell becomes purgatex, leaving its process id behind.
    printf 'PURGATEX=%q %s bash -c %q purgatex %s%q' "$work/db" "$run_env" 'echo $$ > pid; exec "$@"' "$wrap" "$purgatex"
    [ $# -gt 0 ] && printf ' %q' "$@"
    echo
    echo "echo \$? > $(printf %q "$work/rc.tmp"); mv $(printf %q "$work/rc.tmp") $(printf %q "$work/rc")"
    echo 'after=$(stty -g)'
    echo "if [ \"\$before\" = \"\$after\" ]; then echo same; else echo \"\$before -> \$after\"; fi > $(printf %q "$work/stty")"
    # The pane stays alive, so that the terminal after the program can be
    # looked at.
    echo 'exec sleep 600'
  } > "$work/run.sh"
  tm new-session -d -s t -x "$cols" -y "$rows" "bash $(printf %q "$work/run.sh")"
}

version="arrow keys and Enter, or the red letter"

# Puts purgatex behind a link of so many bytes a second, which records what
# the program writes, and when, in link.txt (see slow_link.py).
through_link() {
  wrap="python3 $(printf %q "$here/slow_link.py") $1 $(printf %q "$work/link.txt") "
}
# The bytes the program wrote in the records from line $1 on, as one text.
link_bytes() {
  tail -n +"$1" "$work/link.txt" | python3 -c 'import sys; sys.stdout.buffer.write(b"".join(bytes.fromhex(l.split()[1]) for l in sys.stdin))'
}
link_lines() { wc -l < "$work/link.txt"; }
# An interactive shell of the pane that runs the file job.sh as its job,
# with stty -g written to "before" first.
run_job() {
  keys -l "stty -g > before; bash job.sh"
  keys Enter
}

# Whether the row's text, as captured with its attributes, has an SGR
# sequence that turns the attribute on (1 bold, 4 underline, 7 reverse)
# before the text.
sgr_before() {
  local row=$1 code=$2 text=$3
  tm capture-pane -p -e -t t | sed -n "${row}p" |
    grep -qE $'\e\\[([0-9]+;)*'"$code"'(;[0-9]+)*m'"$text"
}
has_sgr() {
  tm capture-pane -p -e -t t | sed -n "${1}p" | grep -qE $'\e\\[([0-9]+;)*'"$2"'(;[0-9]+)*m'
}
wait_alternate() {
  local i
  for ((i = 0; i < 500; i++)); do
    [ "$(tm display -p -t t '#{alternate_on}')" = "$1" ] && return 0
    sleep 0.02
  done
  fail "alternate screen never became $1"
}
# An interactive shell with job control in the pane, purgatex typed into
# it: for suspending and resuming.
start_shell() {
  {
    echo "cd $(printf %q "$work")"
    echo 'echo $$ > shell.pid'
    echo "PS1='sh\$ '"
    echo "export PURGATEX=$(printf %q "$work/db")"
  } > "$work/shellrc"
  tm new-session -d -s t -x 80 -y 25 "bash --noprofile --rcfile $(printf %q "$work/shellrc") -i"
  wait_for 'sh$'
}

case $case_name in
  start)
    start 80 25
    wait_for "$version"
    same_as main_screen.ref
    # Search black on green, Search and Clean black on cyan (SGR 42, 46).
    tm capture-pane -p -e -t t | sed -n 5p | grep -q '42m' || fail "Search is not on green"
    tm capture-pane -p -e -t t | sed -n 7p | grep -q '46m' || fail "Search and Clean is not on cyan"
    [ -f "$work/purgatex.log" ] || fail "no log file while running"
    keys x
    wait_for "Terminate Purgatex ? [y/n]"
    keys y
    [ "$(wait_exit)" = 1 ] || fail "exit code $(cat "$work/rc")"
    expect_restored
    # Never written to, the default log file went with the program.
    [ ! -e "$work/purgatex.log" ] || fail "empty log file left behind"
    ;;

  ring)
    start 80 25
    wait_for "$version"
    keys Down Down Down Down Down Down
    same_as main_screen.ref
    keys Up
    wait_for "* This option quits the program"
    rang && fail "the bell rang before F1"
    keys F1
    wait_bell
    keys Down
    wait_for "* The Search option scans"
    same_as main_screen.ref
    keys NPage
    wait_for "* This option quits the program"
    keys Home
    wait_for "* The Search option scans"
    keys End
    wait_for "* This option quits the program"
    keys PPage
    wait_for "* The Search option scans"
    ;;

  editor)
    # The line editor's keys as the terminal sends them.
    start 80 25
    wait_for "$version"
    keys f
    wait_for "Enter file name:"
    keys End BSpace BSpace BSpace BSpace Home Right Right X DC End Left Z
    keys -l ".txt"
    keys Enter
    wait_gone "Enter file name:"
    [ -f "$work/puXateZ.txt" ] || fail "edited name not used: $(ls "$work")"
    ;;

  clean_no)
    start 80 25 "$games"
    wait_for "$version"
    keys c
    wait_for "Going to erase games !  Are you sure ? [y/n]"
    same_as clean_question.ref
    rang && fail "the bell rang before Enter"
    keys Enter
    wait_bell
    screen_text | grep -qF "Going to erase games !" || fail "Enter closed the question"
    keys n
    wait_gone "Going to erase games !"
    wait_for "* The Search and Clean option"
    same_as clean_selected.ref
    [ -f "$games/game0001/MARBLE.EXE" ] || fail "a file was deleted"
    ;;

  search_delete)
    start 80 25 "$games"
    wait_for "$version"
    keys s
    wait_for "Delete game files [y/n] ?"
    same_as game_found.ref
    keys y
    wait_for "Search Complete !"
    same_as search_results.ref
    [ -z "$(ls -A "$games/game0001")" ] || fail "game files left: $(ls "$games/game0001")"
    # The key that dismisses the results is the next command: S searches again.
    keys s
    wait_for "Files checked: 0"
    keys Escape
    wait_for "Terminate Purgatex ? [y/n]"
    keys n
    wait_gone "Terminate Purgatex"
    wait_for "* This option quits the program"
    ;;

  stop)
    big=$work/big
    for d in $(seq 1 20); do
      mkdir -p "$big/d$d"
      (cd "$big/d$d" && touch $(seq -f 'f%g.exe' 1 200))
    done
    start 80 25 "$big"
    wait_for "$version"
    # Esc waits in the input before the search's first poll.
    keys s Escape
    wait_for "Stop searching ? [y/n]"
    keys y
    wait_for "Search Complete !"
    ;;

  log_file)
    start 80 25
    wait_for "$version"
    keys f
    wait_for "Enter file name:"
    row 20 | grep -qF "Enter file name:  purgatex.log" || fail "the entry does not offer purgatex.log"
    keys -l "$work/missing/dir/x.log"
    keys Enter
    wait_for "Cannot open Log File"
    keys Space
    wait_gone "Cannot open Log File"
    row 20 | grep -qF "Enter file name:  purgatex.log" || fail "the old name is not offered again"
    keys Escape
    wait_gone "Enter file name:"
    same_as log_file_selected.ref
    keys f
    wait_for "Enter file name:"
    keys -l "other.log"
    keys Enter
    wait_gone "Enter file name:"
    keys x y
    [ "$(wait_exit)" = 1 ] || fail "exit code $(cat "$work/rc")"
    ;;

  search_path)
    start 80 25
    wait_for "$version"
    keys p
    wait_for "Enter search path:"
    keys -l "$work/nowhere"
    keys Enter
    wait_for " Cannot find search path !"
    keys Space
    wait_gone "Cannot find search path"
    keys -l "$games"
    keys Enter
    wait_gone "Enter search path:"
    keys l
    wait_for "Search Complete !"
    screen_text | grep -qE "Games found  : +1" || fail "the new search path was not searched"
    ;;

  ctrl_c)
    start 80 25
    wait_for "$version"
    keys C-c
    wait_for "Terminate Purgatex ? [y/n]"
    keys n
    wait_gone "Terminate Purgatex"
    same_as main_screen.ref
    keys C-c
    wait_for "Terminate Purgatex ? [y/n]"
    keys y
    [ "$(wait_exit)" = 1 ] || fail "exit code $(cat "$work/rc")"
    expect_restored
    ;;

  sigint)
    start 80 25
    wait_for "$version"
    kill -INT "$(cat "$work/pid")"
    wait_for "Terminate Purgatex ? [y/n]"
    keys y
    [ "$(wait_exit)" = 1 ] || fail "exit code $(cat "$work/rc")"
    expect_restored
    ;;

  ended_input)
    # With the keyboard gone the search still runs; the results cannot be
    # answered, so the program ends as if Exit had been confirmed, and says
    # why.
    {
      echo "cd $(printf %q "$work")"
      echo 'echo $$ > shell.pid'
      printf 'PURGATEX=%q %q %q -l -fended.log < /dev/null\n' "$work/db" "$purgatex" "$games"
      echo "echo \$? > rc.tmp; mv rc.tmp rc; echo same > stty"
      echo 'exec sleep 600'
    } > "$work/run.sh"
    tm new-session -d -s t -x 80 -y 25 "bash $(printf %q "$work/run.sh")"
    [ "$(wait_exit)" = 1 ] || fail "exit code $(cat "$work/rc")"
    [ "$(tm display -p -t t '#{alternate_on}')" = 0 ] || fail "still in the full screen"
    grep -q "Mossy Marble Maze" "$work/ended.log" || fail "the game is not in the log"
    # Said on the terminal once the screen is gone.
    wait_for "Fatal Error: Standard input has ended; without a keyboard use -b"
    ;;

  small)
    start 60 20
    [ "$(wait_exit)" = 1 ] || fail "exit code $(cat "$work/rc")"
    wait_for "80 x 25"
    expect_restored
    # As after every fatal error of the start-up, the empty log stays.
    [ -f "$work/purgatex.log" ] && [ ! -s "$work/purgatex.log" ] || fail "the empty log file did not stay"
    ;;

  to_file)
    # Standard output into a file: refused before anything is drawn or
    # searched; the message shows on the terminal and stands in the file.
    before=$(ls -R "$games")
    {
      echo "cd $(printf %q "$work")"
      echo 'echo $$ > shell.pid'
      printf 'PURGATEX=%q %q %q -c -y > out.txt\n' "$work/db" "$purgatex" "$games"
      echo "echo \$? > rc.tmp; mv rc.tmp rc; echo same > stty"
      echo 'exec sleep 600'
    } > "$work/run.sh"
    tm new-session -d -s t -x 80 -y 25 "bash $(printf %q "$work/run.sh")"
    [ "$(wait_exit)" = 1 ] || fail "exit code $(cat "$work/rc")"
    message="Fatal Error: Standard output is not a terminal; without the full screen use -b"
    wait_for "$message"
    [ "$(cat "$work/out.txt")" = "$message" ] || fail "the file holds: $(od -c "$work/out.txt" | head)"
    [ "$(tm display -p -t t '#{alternate_on}')" = 0 ] || fail "the full screen was entered"
    [ "$(ls -R "$games")" = "$before" ] || fail "the game was touched"
    [ -f "$work/purgatex.log" ] && [ ! -s "$work/purgatex.log" ] || fail "the empty log file did not stay"
    ;;

  short)
    # Wide enough, one row short.
    start 80 24
    [ "$(wait_exit)" = 1 ] || fail "exit code $(cat "$work/rc")"
    wait_for "The terminal has 80 x 24 characters"
    expect_restored
    ;;

  mono)
    # No colours: the selected button reverse, the other buttons normal,
    # the hot letters underlined, bright text bold.
    run_env=TERM=vt100
    start 80 25
    wait_for "arrow keys and Enter, or the underlined letter"
    has_sgr 5 7 || fail "the selected button is not in reverse video"
    has_sgr 7 7 && fail "an unselected button is in reverse video"
    sgr_before 5 4 S || fail "the hot letter S is not underlined"
    sgr_before 7 4 C || fail "the hot letter C is not underlined"
    sgr_before 1 1 " Purgatex - Ludoclast" || fail "the title is not bold"
    keys Down
    wait_for "* The Search and Clean option"
    has_sgr 7 7 || fail "the selection did not move"
    has_sgr 5 7 && fail "the old selection stayed reverse"
    keys x y
    [ "$(wait_exit)" = 1 ] || fail "exit code $(cat "$work/rc")"
    expect_restored
    ;;

  resize)
    start 80 25
    wait_for "$version"
    tm resize-window -t t -x 80 -y 19
    wait_for "Please enlarge the terminal to 80 x 25 (it is 80 x 19)"
    # Typed while the notice stands: taken once the screen is back.
    keys f
    tm resize-window -t t -x 70 -y 30
    wait_for "(it is 70 x 30)"
    screen_text | grep -qF "Enter file name:" && fail "a key was taken while the screen could not be seen"
    tm resize-window -t t -x 80 -y 25
    wait_for "Enter file name:  purgatex.log"
    wait_gone "Please enlarge"
    keys Escape
    same_as log_file_selected.ref
    ;;

  repaint)
    writer=1
    start 80 25
    wait_for "$version"
    printf '\r\nsystem going down\r\n' > "$work/say.tmp"
    mv "$work/say.tmp" "$work/say"
    wait_for "system going down"
    keys C-l
    wait_gone "system going down"
    same_as main_screen.ref
    rang && fail "Ctrl-L rang the bell"
    # Stopped and continued from outside, the screen is drawn again whole.
    kill -STOP "$(cat "$work/pid")"
    printf '\r\nwritten while stopped\r\n' > "$work/say.tmp"
    mv "$work/say.tmp" "$work/say2"
    wait_for "written while stopped"
    kill -CONT "$(cat "$work/pid")"
    wait_gone "written while stopped"
    same_as main_screen.ref
    keys x y
    [ "$(wait_exit)" = 1 ] || fail "exit code $(cat "$work/rc")"
    expect_restored
    ;;

  suspend)
    start_shell
    # One job: the exit code is written when purgatex ends, not when it stops.
    printf 'bash -c %q %q %q\necho rc=$? > rc\n' 'echo $$ > pid; exec "$0" "$@"' "$purgatex" "$games" > "$work/job.sh"
    keys -l "stty -g > before; bash job.sh"
    keys Enter
    wait_for "$version"
    # In the menu.
    keys C-z
    wait_for "Stopped"
    wait_alternate 0
    [ "$(tm display -p -t t '#{cursor_flag}')" = 1 ] || fail "cursor left hidden while stopped"
    keys -l "stty -g > during; fg"
    keys Enter
    wait_for "$version"
    same_as main_screen.ref
    cmp -s "$work/before" "$work/during" || fail "terminal modes while stopped: $(cat "$work/before") -> $(cat "$work/during")"
    # During a search, at its question.
    keys s
    wait_for "Delete game files [y/n] ?"
    keys C-z
    wait_alternate 0
    keys -l "fg"
    keys Enter
    wait_alternate 1
    same_as game_found.ref
    keys n
    wait_for "Search Complete !"
    # SIGTSTP from elsewhere, as from a job-control command.
    kill -TSTP "$(cat "$work/pid")"
    wait_alternate 0
    keys -l "fg"
    keys Enter
    wait_alternate 1
    wait_for "Search Complete !"
    keys x y
    for ((i = 0; i < 500; i++)); do [ -s "$work/rc" ] && break; sleep 0.02; done
    [ "$(cat "$work/rc" 2> /dev/null)" = rc=1 ] || fail "exit code $(cat "$work/rc" 2> /dev/null)"
    ;;

  utf8_entry)
    mkdir -p "$work/u/café"
    cp -r "$games/game0001" "$work/u/café/"
    start 80 25
    wait_for "$version"
    keys p
    wait_for "Enter search path:"
    keys -l "$work/u/café"
    keys Enter
    wait_gone "Enter search path:"
    # Offered again as it was typed; Backspace takes the é whole, and the
    # path typed again is found.
    keys p
    wait_for "/u/café"
    keys BSpace
    wait_for "/u/caf "
    keys -l "é"
    keys Enter
    wait_gone "Enter search path:"
    keys l
    wait_for "Search Complete !"
    screen_text | grep -qE "Games found  : +1" || fail "the typed path was not searched"
    ;;

  arrow_box)
    start 80 25
    wait_for "$version"
    for arrow in Up Down; do
      keys f
      wait_for "Enter file name:"
      keys -l "$work/missing/dir/x.log"
      keys Enter
      wait_for "Cannot open Log File"
      keys "$arrow"
      wait_gone "Cannot open Log File"
      # Up's second half would be H, Down's P: the entry must still hold
      # the old name, which the key after End extends.
      keys End
      keys -l "x"
      wait_for "Enter file name:  purgatex.logx"
      keys Escape
      wait_gone "Enter file name:"
    done
    ;;

  long_question)
    # An archive that cannot be written, deep enough that its question is
    # longer than the box.
    deep=$work/ro/a/rather/long/path/to/the/games/kept/on/this/machine
    mkdir -p "$deep" "$work/scratch"
    (cd "$games/game0001" && zip -q -j "$deep/GAME.ZIP" ./*) || fail "zip"
    if [ "$(id -u)" = 0 ]; then
      # root may write every file: the tree is mounted read-only instead.
      mount --bind "$work/ro" "$work/ro" || fail "bind mount"
      ro_mount=$work/ro
      mount -o remount,bind,ro "$work/ro" || fail "read-only remount"
    else
      chmod a-w "$deep/GAME.ZIP"
    fi
    run_env="TMP=$(printf %q "$work/scratch")"
    start 80 25 "$work/ro" -z
    wait_for "$version"
    keys c
    wait_for "Going to erase games !"
    keys y
    question="$deep/GAME.ZIP is read only, delete ? [y/n]"
    wait_for "\\...${question: -54}"
    row 10 | grep -qF "\\...${question: -54}" || fail "the question is not in the box's row"
    keys n
    wait_for "Search Complete !"
    [ -f "$deep/GAME.ZIP" ] || fail "the archive was deleted"
    ;;

  batch_suspend)
    # A batch run stopped with Ctrl-Z and brought back with fg takes its
    # terminal back: Esc and the answer work without Enter, nothing echoes.
    # Each directory's archive keeps the run going for a while (a stand-in
    # unpacker that only waits).
    mkdir -p "$work/bin"
    printf '#!/bin/sh\nexec sleep 0.25\n' > "$work/bin/arj"
    chmod +x "$work/bin/arj"
    for d in $(seq 1 20); do mkdir -p "$work/slow/d$d" && : > "$work/slow/d$d/game.arj"; done
    start_shell
    printf 'PATH=%q:$PATH %q %q -b -l -z\n' "$work/bin" "$purgatex" "$work/slow" > "$work/job.sh"
    echo 'echo rc=$? > rc' >> "$work/job.sh"
    run_job
    wait_for "Searching..."
    keys C-z
    wait_for "Stopped"
    keys -l "stty -g > during; fg"
    keys Enter
    keys Escape
    wait_for "Stop searching ? [y/n]"
    keys y
    wait_for "Search Complete !"
    for ((i = 0; i < 500; i++)); do [ -s "$work/rc" ] && break; sleep 0.02; done
    [ "$(cat "$work/rc" 2> /dev/null)" = rc=0 ] || fail "exit code $(cat "$work/rc" 2> /dev/null)"
    cmp -s "$work/before" "$work/during" || fail "terminal modes while stopped: $(cat "$work/before") -> $(cat "$work/during")"
    # The answer was taken as a key, not echoed as a line.
    screen_text | grep -q '^y$' && fail "the answer was echoed"
    ;;

  long_entry)
    # Entries that start from a text longer than the field: the first key
    # replaces it and stands in the field's first column.
    long_log="$work/search/first/second/third/a-log-file-with-a-long-name.log"
    start 80 25 "$games" "-f$long_log"
    wait_for "$version"
    keys p
    wait_for "Enter search path:"
    keys -l "games"
    wait_for "Enter search path:  games"
    keys Escape
    wait_gone "Enter search path:"
    keys f
    wait_for "Enter file name:"
    keys -l "new.log"
    wait_for "Enter file name:  new.log"
    keys Enter
    wait_gone "Enter file name:"
    [ -f "$work/new.log" ] || fail "the typed log name was not used"
    [ ! -e "$long_log" ] || fail "the old empty log stayed"
    ;;

  question_to_terminal)
    # With the output in a file the question is asked on the terminal, the
    # bell rings there; the file keeps the run's lines only.
    {
      echo "cd $(printf %q "$work")"
      echo 'echo $$ > shell.pid'
      printf 'PURGATEX=%q %q %q -b -c > out.txt\n' "$work/db" "$purgatex" "$games"
      echo "echo \$? > rc.tmp; mv rc.tmp rc; echo same > stty"
      echo 'exec sleep 600'
    } > "$work/run.sh"
    tm new-session -d -s t -x 80 -y 25 "bash $(printf %q "$work/run.sh")"
    wait_for "Going to erase games !  Are you sure ? [y/n]"
    keys x
    wait_bell
    keys y
    [ "$(wait_exit)" = 0 ] || fail "exit code $(cat "$work/rc")"
    grep -qF "Going to erase" "$work/out.txt" && fail "the question went into the file"
    grep -qF "   Search Complete !" "$work/out.txt" || fail "the file lacks the run: $(cat "$work/out.txt")"
    [ -z "$(ls -A "$games/game0001")" ] || fail "the game was not deleted"
    ;;

  unicode)
    # In a UTF-8 locale names in other scripts show as themselves, in the
    # search path and typed into an entry; a character two columns wide
    # shows as "?".
    mkdir -p "$work/Игры/Πάμε"
    start 80 25 "$work/Игры"
    wait_for "$version"
    keys p
    wait_for "/Игры"
    keys End
    keys -l "/Πάμε"
    wait_for "/Игры/Πάμε"
    keys Enter
    wait_gone "Enter search path:"
    keys f
    wait_for "Enter file name:"
    keys -l "журнал日本.log"
    wait_for "Enter file name:  журнал??.log"
    keys Enter
    wait_gone "Enter file name:"
    [ -f "$work/журнал日本.log" ] || fail "the typed log name was not used: $(ls "$work")"
    keys l
    wait_for "Search Complete !"
    ;;

  slow_link)
    # Behind a link of 1,000 bytes a second the search's activity is drawn
    # no faster than the link carries it, so the results are not left
    # queued behind it. The search takes a second or two: each directory's
    # archive has a stand-in unpacker that waits 15 ms, and forty programs.
    mkdir -p "$work/bin"
    printf '#!/bin/sh\nexec sleep 0.015\n' > "$work/bin/arj"
    chmod +x "$work/bin/arj"
    for d in $(seq 1 80); do
      mkdir -p "$work/slow/d$d"
      (cd "$work/slow/d$d" && : > game.arj && touch $(seq -f 'f%g.exe' 1 40))
    done
    through_link 1000
    run_env="PATH=$(printf %q "$work/bin"):\$PATH"
    start 80 25 "$work/slow" -l -z
    # The results are written (the record shows them) well before the link
    # has carried them: the screen is looked at seldom meanwhile.
    done_hex=$(printf 'Search Complete' | od -An -tx1 | tr -d ' \n')
    for ((i = 0; i < 300; i++)); do
      tr -d ' ' < "$work/link.txt" 2> /dev/null | grep -q "$done_hex" && break
      sleep 0.05
    done
    for ((i = 0; i < 75; i++)); do
      screen_text | grep -qF "Search Complete !" && break
      sleep 0.2
    done
    screen_text | grep -qF "Search Complete !" || fail "the results did not reach the screen"
    # The search's writes: after the first picture, up to the results.
    python3 - "$work/link.txt" > "$work/rate" << 'PY' || fail "no search in the record"
import sys
rows = [(float(t), bytes.fromhex(h)) for t, h in (l.split() for l in open(sys.argv[1]))]
stream = b""
for end, (_, b) in enumerate(rows):
    stream += b
    if b"Search Complete" in stream:
        break
else:
    sys.exit(1)
first = next(i for i, (t, _) in enumerate(rows) if t > rows[0][0] + 0.05)
spent = rows[end][0] - rows[first - 1][0]
written = sum(len(b) for _, b in rows[first:end])
# A redraw reaches the link as one write, or as pieces read a moment apart
# on a busy machine: the bursts a second tell how often the activity was
# drawn, whatever each picture's size.
bursts = sum(1 for i in range(first, end) if i == first or rows[i][0] - rows[i - 1][0] > 0.01)
print("%d %d" % (written / spent, bursts / spent) if spent > 0.5 else "short")
PY
    read -r rate writes < "$work/rate"
    echo "during the search: $rate bytes and $writes redraws a second"
    [ "$rate" != short ] || fail "the search was too short to measure"
    [ "$writes" -le 15 ] || fail "$writes redraws a second into a link of 1000 bytes a second"
    ;;

  split_arrow)
    # An arrow key whose two halves arrive 60 ms apart, as over ssh, is the
    # arrow (the pane sends Down as ESC O B); an Esc alone is still Esc. A
    # shorter ESCDELAY of the user's still counts.
    split_down() {
      # Sent from within the tmux server, so that the gap is what it says.
      tm send-keys -t t Escape \; run-shell "sleep 0.06" \; send-keys -t t -l "OB"
    }
    start 80 25
    wait_for "$version"
    split_down
    wait_for "* The Search and Clean option"
    screen_text | grep -qF "Terminate Purgatex" && fail "the split arrow was taken for Esc"
    keys Escape
    wait_for "Terminate Purgatex ? [y/n]"
    keys y
    [ "$(wait_exit)" = 1 ] || fail "exit code $(cat "$work/rc")"
    tm kill-server
    rm -f "$work/rc" "$work/stty"
    run_env=ESCDELAY=25
    start 80 25
    wait_for "$version"
    split_down
    wait_for "Terminate Purgatex ? [y/n]"
    ;;

  big_terminal)
    # A terminal larger than the screen keeps its own colours around it,
    # and at exit the alternate screen is left as it stands.
    through_link 1000000
    start 100 30
    wait_for "$version"
    tm capture-pane -p -e -t t > "$work/colours"
    grep -qE $'\e\\[([0-9]+;)*40m' "$work/colours" && fail "cells outside the screen are painted black"
    [ -z "$(sed -n '26,30p' "$work/colours" | tr -d ' \n')" ] || fail "rows below the screen are painted"
    keys x
    wait_for "Terminate Purgatex ? [y/n]"
    sleep 0.1
    before=$(link_lines)
    keys y
    [ "$(wait_exit)" = 1 ] || fail "exit code $(cat "$work/rc")"
    expect_restored
    link_bytes $((before + 1)) > "$work/at_exit"
    [ "$(wc -c < "$work/at_exit")" -lt 200 ] || fail "$(wc -c < "$work/at_exit") bytes written at exit"
    grep -qE $'\e\\[2?J|          ' "$work/at_exit" && fail "the screen was cleared before leaving it: $(od -c "$work/at_exit" | head)"
    ;;

  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "ok ($case_name)"
