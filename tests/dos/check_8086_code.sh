#!/bin/bash
# Checks that the start of a flat binary runs on an 8086: no instruction in
# it needs a later CPU.
#
#   check_8086_code.sh FILE LENGTH      the first LENGTH bytes of FILE
#   check_8086_code.sh COM ELF SYMBOL   ANYKEY.COM up to SYMBOL, whose
#                                       address the ELF image gives
#
# Each instruction's first byte after its prefixes must be an 8086 opcode.
# Ruled out are the 186/286/386 additions that a compiler or an assembler
# may emit: the 0Fh two-byte escape (an 8086 has only POP CS there), 60h-6Fh
# (PUSHA, BOUND, the FS/GS, operand-size 66h and address-size 67h prefixes,
# PUSH and IMUL with an immediate, INS/OUTS), C0h/C1h (shift by an
# immediate), C8h/C9h (ENTER/LEAVE), and D6h/F1h, undefined on an 8086.
set -euo pipefail

readonly kPrefixes=' 26 2e 36 3e f0 f2 f3 '  # segment overrides, LOCK, REP
readonly kLaterOpcodes='^(0f|6[0-9a-f]|c0|c1|c8|c9|d6|f1)$'

if [[ $# -eq 3 ]]; then
  file=$1
  # The image is linked to start at _start; the .COM is that image from
  # its first byte.
  address_of() {
    nm "$2" | awk -v name="$1" '$3 == name { print $1 }'
  }
  start=$(address_of _start "$2")
  end=$(address_of "$3" "$2")
  [[ -n $start && -n $end ]] || { echo "FAIL: no _start or $3 in $2" >&2; exit 1; }
  length=$((16#$end - 16#$start))
elif [[ $# -eq 2 ]]; then
  file=$1
  length=$2
else
  echo "usage: $0 FILE LENGTH | $0 COM ELF SYMBOL" >&2
  exit 2
fi
((length > 0)) || { echo "FAIL: nothing to check ($length bytes)" >&2; exit 1; }

listing=$(objdump -D -b binary -m i8086 --stop-address="$length" "$file")
# Instruction lines read "  address:<tab>bytes<tab>mnemonic operands";
# a long instruction's further bytes follow on a line without a mnemonic.
failures=0
checked=0
while IFS=$'\t' read -r address bytes instruction; do
  [[ $address =~ ^\ *[0-9a-f]+:$ && -n $instruction ]] || continue
  checked=$((checked + 1))
  opcode=
  for byte in $bytes; do
    [[ $kPrefixes == *" $byte "* ]] && continue
    opcode=$byte
    break
  done
  if [[ -z $opcode || $opcode =~ $kLaterOpcodes || $instruction == *'(bad)'* ]]; then
    echo "FAIL: not 8086 code at ${address// /} $bytes$instruction" >&2
    failures=$((failures + 1))
  fi
done <<<"$listing"

((checked > 0)) || { echo "FAIL: objdump decoded nothing: $listing" >&2; exit 1; }
((failures == 0)) || exit 1
echo "ok: the first $length bytes of $(basename "$file") are $checked 8086 instructions"
