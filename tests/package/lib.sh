# Shared by the packaging checks: failing with a reason, skipping when a
# tool is missing (exit 77, which CTest reports as skipped), scratch space.
set -euo pipefail

readonly kSkipped=77

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed" >&2; exit "$kSkipped"; }
  done
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/anykey-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The packaged program, given 'a' on a pseudo-terminal, must exit with 97.
answers_on_a_terminal() {
  local program=$1 status=0
  printf a | timeout 20 script --quiet --return --command "$program" /dev/null \
    >/dev/null || status=$?
  [[ $status -eq 97 ]] || fail "$program given 'a' on a terminal exited with $status, not 97"
}

# The packaged program is built hardened: PIE, stack protector, fortified
# functions, full RELRO. hardening-check also wants the CET mark, which the
# linker gives only when every object carries it, the C library's start
# files included; where those lack it, the program's own code must still
# show -fcf-protection (ENDBR64 at its branch targets).
hardened() {
  local program=$1 report
  report=$(hardening-check --nocfprotection "$program") || fail "hardening-check:"$'\n'"$report"
  [[ $(uname -m) == x86_64 ]] || return 0
  hardening-check "$program" >/dev/null && return 0
  local start_files
  start_files=$(${CXX:-c++} -print-file-name=Scrt1.o)
  if [[ $(readelf --notes "$start_files") == *'x86 feature: IBT, SHSTK'* ]]; then
    fail "not marked for CET although $start_files is: $(hardening-check "$program")"
  fi
  [[ $(objdump --disassemble "$program") == *endbr64* ]] ||
    fail "no ENDBR64 in $program: built without -fcf-protection"
}