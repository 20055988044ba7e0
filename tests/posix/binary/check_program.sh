#!/usr/bin/env bash
# What kind of program a build made, read off the file alone (it may be for
# another system, and is never run here): what file(1) says of it, the
# shared libraries it needs, and for a hardened ELF program that the loader
# makes its relocated data read-only before the program starts (full RELRO).
# Usage: check_program.sh [--hardened] PROGRAM DESCRIPTION_PATTERN [LIBRARY...]
#   --hardened           the build was hardened: for ELF, full RELRO
#   DESCRIPTION_PATTERN  an extended regular expression that file -b's
#                        description must match from its start
#   LIBRARY...           every library it needs, in any order; none for a static
#                        program, which must then name no loader either
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

hardened=false
if [[ $1 == --hardened ]]; then
  hardened=true
  shift
fi
program=$1
pattern=$2
shift 2
mapfile -t expected < <(printf '%s\n' "$@" | sed '/^$/d' | sort)

[[ -f $program ]] || fail "$program does not exist"
description=$(file -b "$program")
[[ $description =~ ^($pattern) ]] || fail "file says: $description; expected: $pattern"

# llvm-readobj reads ELF and Mach-O alike, whatever the processor.
mapfile -t needed < <(llvm-readobj --needed-libs "$program" |
  sed -n '/^NeededLibraries \[/,/^\]/{/^  /s/^  //p}' | sort)
[[ ${needed[*]-} == "${expected[*]-}" ]] ||
  fail "needs: ${needed[*]:-nothing}; expected: ${expected[*]:-nothing}"

if [[ $description == ELF* ]]; then
  headers=$(llvm-readobj --program-headers --dynamic-table "$program")
  if ((${#expected[@]} == 0)); then
    ! grep -q 'Type: PT_INTERP' <<<"$headers" || fail "a static program names a loader"
  fi
  if $hardened; then
    grep -q 'Type: PT_GNU_RELRO' <<<"$headers" || fail "no RELRO segment"
    grep -Eq 'FLAGS +BIND_NOW|FLAGS_1 +.*NOW' <<<"$headers" ||
      fail "symbols are bound lazily (no BIND_NOW): RELRO is partial"
  fi
fi
echo "$program: $description; needs: ${needed[*]:-nothing}"
