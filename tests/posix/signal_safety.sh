#!/usr/bin/env bash
# Checks that the code the signal handlers run calls nothing but what
# signal_restore.h says it calls: every function its object file needs from
# elsewhere (nm's undefined symbols) must be on the header's list of the
# system's functions (the names between its lines "// system calls begin"
# and "// system calls end"), or belong to the compiler's own run time.
#
#   signal_safety.sh NM HEADER OBJECT [--sanitized]
#
# --sanitized: the object was built for the sanitizers, whose checks call
# their run time (__asan_*, __ubsan_*, ...).
set -euo pipefail

nm=$1
header=$2
object=$3
sanitized=${4:-}

# The header's list: the names on the comment lines between its markers.
begin='// system calls begin'
end='// system calls end'
begins=$(grep -cxF "$begin" "$header" || true)
ends=$(grep -cxF "$end" "$header" || true)
begin_line=$(grep -nxF "$begin" "$header" | head -1 | cut -d: -f1 || true)
end_line=$(grep -nxF "$end" "$header" | head -1 | cut -d: -f1 || true)
if ((begins != 1 || ends != 1 || end_line < begin_line)); then
  echo "FAIL: $header needs one line \"$begin\", and one \"$end\" after it"
  exit 1
fi
mapfile -t lines < <(sed -n "${begin_line},${end_line}p" "$header" | sed '1d;$d')
allowed=()
for line in "${lines[@]}"; do
  if [[ ! $line =~ ^// ]]; then
    echo "FAIL: \"$line\", between the markers in $header, is no comment line"
    exit 1
  fi
  read -ra calls <<<"${line#//}"
  for call in "${calls[@]}"; do
    if [[ ! $call =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]]; then
      echo "FAIL: \"$call\", between the markers in $header, is no function's name"
      exit 1
    fi
    allowed+=("$call")
  done
done
if ((${#allowed[@]} == 0)); then
  echo "FAIL: $header lists no function between \"$begin\" and \"$end\""
  exit 1
fi
echo "listed in $(basename "$header"): ${allowed[*]}"

# What the compiler and the C library's headers call or read for the code:
# the stack protector's failure and guard, errno's location, the x86 GOT
# of position-independent code, the bounds check of FD_SET and FD_ISSET
# (glibc's __fdelt_chk), the 64-bit division of a 32-bit target (libgcc's
# __divdi3 and its kin), all pure functions; and the checked
# (_FORTIFY_SOURCE) versions of the listed calls.
runtime='^(__stack_chk_fail|__stack_chk_fail_local|__stack_chk_guard|__errno_location|__errno|_GLOBAL_OFFSET_TABLE_|__fdelt_chk|__u?(div|mod|divmod)di[34])$'
sanitizers='^__(asan|ubsan|sanitizer|lsan)_'

mapfile -t undefined < <("$nm" --undefined-only --format=posix "$object" | cut -d' ' -f1)
if ((${#undefined[@]} == 0)); then
  echo "FAIL: $nm found no undefined symbol in $object; it cannot be the handlers' code"
  exit 1
fi
failures=0
for symbol in "${undefined[@]}"; do
  name=${symbol%@*}
  verdict="not allowed"
  for call in "${allowed[@]}"; do
    if [[ $name == "$call" || $name == "__${call}_chk" ]]; then
      verdict=listed
    fi
  done
  if [[ $verdict != listed ]]; then
    if [[ $name =~ $runtime ]]; then
      verdict="run time"
    elif [[ -n $sanitized && $name =~ $sanitizers ]]; then
      verdict="sanitizer run time"
    fi
  fi
  echo "$symbol: $verdict"
  [[ $verdict != "not allowed" ]] || failures=$((failures + 1))
done
if ((failures > 0)); then
  echo "FAIL: $failures call(s) from the signal handlers' code that $(basename "$header") does not list"
  exit 1
fi
echo "ok"
