#!/bin/bash
# Runs the README's batch file example through wine's cmd, once per key,
# with the key as the first byte of standard input, and checks which
# branch of its IF ERRORLEVEL ladder it took.
#
#   batch.sh WINE_SH PREFIX README ANYKEY_EXE WORK_DIR
set -euo pipefail

wine_sh=$1 prefix=$2 readme=$3 anykey=$4 work_dir=$5

rm -rf "$work_dir"
mkdir -p "$work_dir"
cp "$anykey" "$work_dir/anykey.exe"
# The first ```bat block of the README, with DOS line ends.
awk '/^```bat$/ { inside = 1; next } inside && /^```$/ { exit } inside { printf "%s\r\n", $0 }' \
  "$readme" >"$work_dir/MENU.BAT"
[[ -s $work_dir/MENU.BAT ]] || { echo "no \`\`\`bat block in $readme" >&2; exit 1; }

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
