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

source "$(dirname "${BASH_SOURCE[0]}")/../../../packaging/lint.sh"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/anykey-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The packaged program, given 'a' on a pseudo-terminal, must exit with 97.
answers_on_a_terminal() {
  local program=$1 status=0
  printf a | timeout 20 script --quiet --return --command "$program" /dev/null \
    >/dev/null || status=$?
  [[ $status -eq 97 ]] || fail "$program given 'a' on a terminal exited with $status, not 97"
}
