#!/bin/bash
# check_8086_code.sh against byte strings whose verdict is known, so that a
# pass on ANYKEY.COM means something.
set -euo pipefail
checker=$(dirname "$0")/check_8086_code.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# verdict, bytes, what they are
cases=(
  "pass|9c b8 00 70 50 9d 9c 58 9d 84 e4 7f 0b|the FLAGS test"
  "pass|2e a0 00 01 f3 aa cd 21|segment override, REP, INT"
  "fail|66 50|operand-size prefix (PUSH EAX)"
  "fail|67 8a 00|address-size prefix"
  "fail|f3 66 a5|operand-size prefix behind REP (REP MOVSD)"
  "fail|0f b7 e4|two-byte opcode (MOVZX)"
  "fail|64 a0 49 00|FS override"
  "fail|6a 40|PUSH with an immediate"
  "fail|c1 e0 08|shift by an immediate"
  "fail|c9|LEAVE"
)

failures=0
for case in "${cases[@]}"; do
  IFS='|' read -r verdict bytes what <<<"$case"
  file=$scratch/code.bin
  printf "$(sed 's/\([0-9a-f][0-9a-f]\) */\\x\1/g' <<<"$bytes")" >"$file"
  got=pass
  bash "$checker" "$file" "$(stat -c %s "$file")" >/dev/null 2>&1 || got=fail
  if [[ $got != "$verdict" ]]; then
    echo "FAIL: $what ($bytes): the checker says $got, expected $verdict" >&2
    failures=$((failures + 1))
  fi
done
((failures == 0)) || exit 1
echo "ok: the checker gives the expected verdict on all ${#cases[@]} byte strings"
