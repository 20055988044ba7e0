#!/usr/bin/env bash
# Checks signal_restore.h's table of calls against the code: every
# function the object file of signal_restore.cpp defines must have a row
# in the table, and every function it calls (its call relocations, as
# objdump shows them) must be one that its row reaches, directly or
# through the rows of what it calls (the compiler may have inlined them),
# or belong to the compiler's own run time. signal_safety.sh checks the
# other half: that the system's functions named are the listed ones.
#
#   call_table.sh OBJDUMP HEADER OBJECT [--sanitized]
#
# Only where objdump shows call relocations as R_X86_64_PLT32 (x86-64);
# elsewhere it says so and skips (exit 77).
set -euo pipefail

objdump=$1
header=$2
object=$3
sanitized=${4:-}

fail() {
  echo "FAIL: $*"
  exit 1
}

# The table: from its heading line to the first empty comment line. A row
# begins with a name in the first column; a line with that column blank
# goes on the row above.
mapfile -t lines < <(sed -n '/^\/\/   Handler or function /,/^\/\/$/p' "$header")
((${#lines[@]} > 3)) || fail "no table of calls in $header"
declare -A calls_text=()
row=""
for line in "${lines[@]:2}"; do
  [[ $line == "//" ]] && break
  body=${line#//   }
  if [[ ${body:0:1} != " " ]]; then
    row=${body%% *}
    calls_text[$row]=${body#"$row"}
  else
    [[ -n $row ]] || fail "a continuation line before any row in $header: $line"
    calls_text[$row]+=" $body"
  fi
done

# The system's functions the header lists between its markers.
mapfile -t system < <(sed -n '/^\/\/ system calls begin$/,/^\/\/ system calls end$/p' "$header" |
  sed '1d;$d' | sed 's|^//||' | tr ' ' '\n' | grep -v '^$')
((${#system[@]} > 0)) || fail "no system calls listed in $header"
declare -A known=()
for name in "${!calls_text[@]}" "${system[@]}"; do known[$name]=1; done

# Each row's callees: the words of its calls that name a row or a system
# function (the rest is prose: "inside", "the wait it is given").
declare -A direct=()
for name in "${!calls_text[@]}"; do
  callees=""
  for word in $(tr -c 'A-Za-z0-9_\n' ' ' <<<"${calls_text[$name]}"); do
    [[ -n ${known[$word]:-} && $word != "$name" ]] && callees+=" $word"
  done
  direct[$name]=$callees
done

# What a row reaches, through the rows of what it calls.
reaches() {
  local -A seen=()
  local queue=("$1") at callee
  while ((${#queue[@]} > 0)); do
    at=${queue[0]}
    queue=("${queue[@]:1}")
    for callee in ${direct[$at]:-}; do
      [[ -n ${seen[$callee]:-} ]] && continue
      seen[$callee]=1
      queue+=("$callee")
    done
  done
  echo "${!seen[*]}"
}

# A symbol as the table names it: no namespace, class (a constructor or
# destructor is its class), parameters, clone suffix or offset.
short_name() {
  local name=$1
  name=${name//\(anonymous namespace\)::/}
  name=${name%%[-+]0x*}
  name=${name%% \[clone*}
  name=${name%%(*}
  name=${name#console::}
  if [[ $name == *::* ]]; then
    local class=${name%%::*}
    name=$class
  fi
  echo "${name#\~}"
}

runtime='^(__stack_chk_fail|__stack_chk_fail_local|__errno_location|__errno|__fdelt_chk|__u?(div|mod|divmod)di[34])$'
sanitizers='^__(asan|ubsan|sanitizer|lsan)_'

disassembly=$("$objdump" -dr --no-show-raw-insn -C "$object")
if ! grep -q 'R_X86_64_PLT32' <<<"$disassembly"; then
  echo "no x86-64 call relocations in $object: the table is checked on x86-64 only"
  exit 77
fi

failures=0
caller=""
declare -A reached=()
while IFS= read -r line; do
  if [[ $line =~ ^[0-9a-f]+\ \<(.*)\>:$ ]]; then
    caller=$(short_name "${BASH_REMATCH[1]}")
    # The compiler's own: the sanitizers' constructor and destructor.
    if [[ $caller =~ ^(_sub_[ID]_|_GLOBAL__) ]]; then
      caller=""
      continue
    fi
    if [[ -z ${calls_text[$caller]+set} ]]; then
      echo "FAIL: $caller is defined in the object but has no row in the table"
      failures=$((failures + 1))
      caller=""
      continue
    fi
    [[ -n ${reached[$caller]+set} ]] || reached[$caller]=" $(reaches "$caller") "
  elif [[ -n $caller && $line =~ R_X86_64_PLT32[[:space:]]+(.*)$ ]]; then
    callee=$(short_name "${BASH_REMATCH[1]}")
    callee=${callee%@*}
    [[ $callee =~ ^__(.*)_chk$ && ${reached[$caller]} == *" ${BASH_REMATCH[1]} "* ]] && continue
    [[ ${reached[$caller]} == *" $callee "* || $callee == "$caller" ]] && continue
    [[ $callee =~ $runtime ]] && continue
    [[ -n $sanitized && $callee =~ $sanitizers ]] && continue
    echo "FAIL: $caller calls $callee, which its row in the table does not reach"
    failures=$((failures + 1))
  fi
done <<<"$disassembly"
((failures == 0)) || fail "$failures call(s) that signal_restore.h's table does not show"
echo "ok: every call in $(basename "$object") is in the table"
