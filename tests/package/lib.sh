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
