#!/bin/bash
# Types keys on wine's own console window, as a user does: an X server of
# its own (Xvfb), the X keyboard layout set with setxkbmap, the keys pressed
# with xdotool. For each case a batch file runs anykey.exe and then reads a
# line with `set /p`; the case checks anykey's exit status and that the
# next reader gets exactly what was typed after the key.
#
#   console_window.sh WINE_SH ANYKEY_EXE WORK_DIR
set -euo pipefail

wine_sh=$1 anykey=$2 work_dir=$3
prefix=$work_dir/prefix

rm -rf "$work_dir"
mkdir -p "$work_dir"
cp "$anykey" "$work_dir/anykey.exe"
# KEYS.BAT CODE_PAGE: the console's code page, a mark that cmd got this far,
# then the key and the next reader.
printf '%s\r\n' '@echo off' 'chcp %1 >nul' 'echo ready >ready.txt' 'anykey.exe' \
  'echo %ERRORLEVEL% >status.txt' 'set /p NEXT=' 'echo [%NEXT%]>next.txt' >"$work_dir/KEYS.BAT"

xvfb_pid=
stop() {
  bash "$wine_sh" "$prefix" stop
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid"
    wait "$xvfb_pid" || true
  fi
}
trap stop EXIT

# Xvfb picks a free display and names it on fd 3 once it takes clients;
# -noreset keeps the layout when the last client leaves.
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$work_dir/display" \
  >"$work_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s $work_dir/display ]] && break
  sleep 0.1
done
[[ -s $work_dir/display ]] || { cat "$work_dir/xvfb.log" >&2; exit 1; }
DISPLAY=:$(<"$work_dir/display")
export DISPLAY WINE_X_DISPLAY=$DISPLAY
bash "$wine_sh" "$prefix" start

# Waits up to 30 s for FILE to be there.
wait_for() {
  local _
  for _ in $(seq 300); do
    [[ -e $1 ]] && return 0
    sleep 0.1
  done
  return 1
}

# X key codes (evdev): 108 right Alt, the AltGr key; 24, 26 and 38 the keys
# of Q, E and A on a US keyboard. After the key comes "x" and Enter, which
# `set /p` must read as "x" alone.
# layout | variant | code page | xdotool keys | exit status
cases=(
  'fr||850|key 24|97'                                # the layout is applied: Q types a
  'de||850|keydown 108 key 24 keyup 108|64'          # @, wine's AltGr code 0xE4
  'fr||1252|keydown 108 key 26 keyup 108|128'        # euro sign
  'pl||1250|keydown 108 key 38 keyup 108|185'        # a with ogonek
  'us|intl|850|keydown 108 key 26 keyup 108|130'     # e acute, AltGr code 0xE3
  'hu||850|keydown 108 key 24 keyup 108|92'          # backslash, AltGr code 0xE6
  'de||850|keydown 108 keyup 108 key 38|97'          # AltGr alone, then a
)

failures=0
cd "$work_dir"
for entry in "${cases[@]}"; do
  IFS='|' read -r layout variant code_page keys expected <<<"$entry"
  name="$layout${variant:+($variant)} cp$code_page: $keys"
  setxkbmap -layout "$layout" ${variant:+-variant "$variant"}
  rm -f ready.txt status.txt next.txt
  bash "$wine_sh" "$prefix" run wineconsole cmd /c KEYS.BAT "$code_page" >/dev/null 2>&1 &
  console_pid=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --class conhost | head -1) || true
  # A console left open would take the next case's keys: a case that goes
  # wrong here ends the run.
  if [[ -z $window ]] || ! wait_for ready.txt; then
    echo "FAIL $name: no console window" >&2
    failures=$((failures + 1))
    break
  fi
  # shellcheck disable=SC2086 # the keys are xdotool's arguments
  if ! timeout 30 xdotool windowfocus --sync "$window" $keys key x Return ||
    ! wait_for next.txt; then
    # Still waiting for a key, or the next reader for its line.
    echo "FAIL $name: exit status $(tr -d ' \r\n' <status.txt 2>/dev/null || echo none)," \
      "the batch file did not end" >&2
    failures=$((failures + 1))
    break
  fi
  wait "$console_pid" || true
  status=$(tr -d ' \r\n' <status.txt 2>/dev/null) || status=none
  next=$(tr -d '\r\n' <next.txt 2>/dev/null) || next=none
  next_shown=${next@Q}  # quoted, as its bytes are in the console's code page
  if [[ $status == "$expected" && $next == '[x]' ]]; then
    echo "ok $name: $status, next reader $next_shown"
  else
    echo "FAIL $name: exit status $status, expected $expected;" \
      "next reader got $next_shown, expected '[x]'" >&2
    failures=$((failures + 1))
  fi
done
((failures == 0))
