#!/bin/bash
# Runs Windows programs under wine for the tests, in one prefix per test run.
#
#   wine.sh PREFIX start            makes PREFIX afresh and starts its server
#   wine.sh PREFIX run PROGRAM ARG...   runs PROGRAM; an absolute path
#                                   argument that names a file is handed
#                                   over as a Windows path
#   wine.sh PREFIX stop             stops the server and removes PREFIX
#
# Headless: no display (but the X display WINE_X_DISPLAY names, for a
# prefix whose console windows are typed on), no debugging output, and
# neither Mono nor Gecko installed into the prefix (nothing here needs them).
set -euo pipefail

prefix=$1
action=$2
shift 2

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
unset DISPLAY WAYLAND_DISPLAY
if [[ -n ${WINE_X_DISPLAY:-} ]]; then export DISPLAY=$WINE_X_DISPLAY; fi

# wineserver is on the PATH up to Debian 13; Debian's wine 10 (sid) keeps it
# in /usr/lib/<triplet>/wine/ only, beside wine's other programs.
wineserver=$(command -v wineserver || true)
if [[ -z $wineserver ]]; then
  for candidate in /usr/lib/*/wine/wineserver; do
    [[ ! -x $candidate ]] || { wineserver=$candidate && break; }
  done
fi
[[ -n $wineserver ]] || {
  echo "wine.sh: no wineserver on the PATH or in /usr/lib/*/wine/" >&2
  exit 1
}

# Wine's drive Z: is the host's root directory.
windows_path() {
  local path=$1
  [[ $path == /* && -e $path ]] && path="Z:${path//\//\\}"
  printf '%s' "$path"
}

case $action in
  start)
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$prefix"
    mkdir -p "$prefix"
    # The server stays up for the whole run instead of starting per program.
    # It and the services wineboot starts outlive this script, so they must
    # not hold on to its output, or CTest would wait for them: what the
    # server says goes to a file, shown if it fails to start.
    if ! "$wineserver" -p </dev/null >"$prefix.server.log" 2>&1; then
      echo "wine.sh: $wineserver -p failed:" >&2
      cat "$prefix.server.log" >&2
      exit 1
    fi
    if ! wineboot -i </dev/null >"$prefix.log" 2>&1; then
      cat "$prefix.log" >&2
      exit 1
    fi
    ;;
  run)
    program=$1
    shift
    arguments=()
    for argument in "$@"; do arguments+=("$(windows_path "$argument")"); done
    exec wine "$program" "${arguments[@]}"
    ;;
  stop)
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$prefix" "$prefix.log" "$prefix.server.log"
    ;;
  *)
    echo "wine.sh: unknown action $action" >&2
    exit 2
    ;;
esac
