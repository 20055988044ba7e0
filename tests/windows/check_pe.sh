#!/bin/bash
# Checks the PE header of a Windows program as objdump -p shows it.
#
#   check_pe.sh OBJDUMP PROGRAM_EXE
#
# - OS and subsystem version 6.0 (Windows Vista, the oldest Windows with
#   the functions it imports), the console subsystem;
# - ASLR: DYNAMIC_BASE with a base relocation table that has fixups in it,
#   and no "relocations stripped" flag; HIGH_ENTROPY_VA and NX_COMPAT;
# - a version resource (type 16) and a manifest (type 24);
# - no time stamp in the header or the resource directory, so that two
#   builds are the same bytes.
set -euo pipefail

objdump=$1 program=$2
# objdump shows the time stamp in local time.
header=$(TZ=UTC0 "$objdump" -p "$program")
failures=0

# expect DESCRIPTION EXTENDED_REGEX: one line of the header must match.
expect() {
  if grep -Eq -- "$2" <<<"$header"; then
    echo "ok $1"
  else
    echo "FAIL $1: no line matches /$2/"
    failures=$((failures + 1))
  fi
}
# refuse DESCRIPTION EXTENDED_REGEX: no line may match.
refuse() {
  if grep -Eq -- "$2" <<<"$header"; then
    echo "FAIL $1: $(grep -E -m1 -- "$2" <<<"$header")"
    failures=$((failures + 1))
  else
    echo "ok $1"
  fi
}

expect "OS version 6" '^MajorOSystemVersion[[:space:]]+6$'
expect "OS version .0" '^MinorOSystemVersion[[:space:]]+0$'
expect "subsystem version 6" '^MajorSubsystemVersion[[:space:]]+6$'
expect "subsystem version .0" '^MinorSubsystemVersion[[:space:]]+0$'
expect "console subsystem" '^Subsystem[[:space:]]+0+3[[:space:]]'
expect "DYNAMIC_BASE" '^[[:space:]]+DYNAMIC_BASE$'
expect "HIGH_ENTROPY_VA" '^[[:space:]]+HIGH_ENTROPY_VA$'
expect "NX_COMPAT" '^[[:space:]]+NX_COMPAT$'
refuse "relocations not stripped" 'relocations stripped'
refuse "base relocation directory not empty" '^Entry 5 0+ 0+ Base Relocation'
expect "a 64-bit fixup in the relocations" '^[[:space:]]+reloc[[:space:]]+[0-9]+ offset.* DIR64$'
expect "version resource" 'Entry: ID: 0x000010, Value: 0x8'
expect "manifest resource" 'Entry: ID: 0x000018, Value: 0x8'
expect "header time stamp 0" '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$'
refuse "resource directory time stamps 0" 'Time: 0*[1-9a-f]'

((failures == 0))
