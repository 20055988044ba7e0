#!/usr/bin/env bash
# Fails when the console code built for the model needs a function from
# outside that is neither the model's (model_*) nor one of those below,
# which make no system call: a call the model does not redirect would reach
# the real system, and the model would pass it by.
#
#   check_calls.sh NM LIBRARY
set -euo pipefail

nm=$1
library=$2

# Pure functions of the C and C++ libraries, the compiler's run time (its
# wide division on 32-bit systems, its atomics on aarch64) and the
# sanitizers'.
allowed='^(model_[A-Za-z_0-9]+|memset|memcpy|memmove|memcmp|strlen|malloc|free|snprintf|vsnprintf|sigemptyset|sigfillset|sigaddset|sigdelset|sigismember|__libc_current_sigrtmin|__libc_current_sigrtmax|__errno_location|__stack_chk_fail|__stack_chk_guard|__fdelt_chk|__vsnprintf_chk|__snprintf_chk|__memcpy_chk|__memset_chk|__memmove_chk|_GLOBAL_OFFSET_TABLE_|__u?(div|mod|divmod)[dt]i[34]|__aarch64_.*|__asan_.*|__ubsan_.*|__sanitizer_.*|__tsan_.*|_Z.*)$'
# Undefined in one object and defined in none of the others.
defined=$("$nm" --defined-only --format=posix "$library" | awk 'NF >= 2 { sub(/@.*/, "", $1); print $1 }' | sort -u)
undefined=$("$nm" -u --format=posix "$library" | awk 'NF >= 2 && $2 == "U" { sub(/@.*/, "", $1); print $1 }' | sort -u |
  comm -23 - <(printf '%s\n' "$defined"))
unknown=$(grep -Ev "$allowed" <<<"$undefined" || true)
# The C++ names (_Z...) must be the model's or the console's own, not the
# library's system wrappers: none of std's calls a system call the console
# uses.
cxx_unknown=$(grep -E '^_Z' <<<"$undefined" | c++filt | grep -Ev '^(model_|console::|std::|operator (new|delete))' || true)
if [[ -n "$unknown$cxx_unknown" ]]; then
  echo "FAIL: the console code for the model calls what the model does not simulate:"
  printf '  %s\n' $unknown
  [[ -z "$cxx_unknown" ]] || printf '  %s\n' "$cxx_unknown"
  echo "Redirect it in model_system.h and simulate it in kernel.cpp."
  exit 1
fi
