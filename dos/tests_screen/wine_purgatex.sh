#!/usr/bin/env bash
# Stands in for purgatex in the full-screen tests: runs purgatex.exe (named
# by PURGATEX_EXE) under Wine, with the database and the paths among the
# arguments in the form a Windows program sees them.
set -u
win() { printf 'Z:%s' "${1//\//\\}"; }
args=()
for a in "$@"; do
  case $a in
    /*) args+=("$(win "$a")") ;;
    *) args+=("$a") ;;
  esac
done
PURGATEX=$(win "$PURGATEX") WINEDEBUG=-all exec wine "$PURGATEX_EXE" "${args[@]}"
