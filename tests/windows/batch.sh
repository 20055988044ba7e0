#!/bin/bash
# Runs the manual page's batch file example through wine's cmd, once per
# key, with the key as the first byte of standard input, and checks which
# branch of its IF ERRORLEVEL ladder it took.
#
#   batch.sh WINE_SH PREFIX MANUAL_PAGE ANYKEY_EXE WORK_DIR
set -euo pipefail

wine_sh=$1 prefix=$2 manual=$3 anykey=$4 work_dir=$5

rm -rf "$work_dir"
mkdir -p "$work_dir"
cp "$anykey" "$work_dir/anykey.exe"
# The example block (.EX to .EE) that begins with @ECHO OFF, with DOS line
# ends. Its lines are the batch file's as they stand, so it may hold no
# roff escape.
awk 'inside && /^\.EE$/ { exit }
  after_ex { inside = ($0 == "@ECHO OFF"); after_ex = 0 }
  /^\.EX$/ { after_ex = 1 }
  inside { printf "%s\r\n", $0 }' "$manual" >"$work_dir/MENU.BAT"
[[ -s $work_dir/MENU.BAT ]] || { echo "no example beginning with @ECHO OFF in $manual" >&2; exit 1; }
! grep -q '\\' "$work_dir/MENU.BAT" || { echo "a roff escape in the batch example of $manual" >&2; exit 1; }

# key byte (printf escape) | the line the batch file must print
cases=(
  '\033|Cancelled'
  '\034|Some other key'
  '\r|Going on'
  '\016|Some other key'
  '\014|Some other key'
  'a|Some other key'
  '\000|A key without a character code'
  '|Some other key'
)

failures=0
cd "$work_dir"
for entry in "${cases[@]}"; do
  key=${entry%%|*} expected=${entry#*|}
  printf "$key" >key.bin
  # cmd's own status is the batch file's last ERRORLEVEL, the key.
  output=$(bash "$wine_sh" "$prefix" run cmd /c MENU.BAT <key.bin | tr -d '\r') || true
  if [[ $output == "$expected" ]]; then
    echo "ok key '$key': $output"
  else
    echo "FAIL key '$key': printed '$output', expected '$expected'" >&2
    failures=$((failures + 1))
  fi
done
((failures == 0))
