#!/usr/bin/env bash
# Installs what the tests need (on Debian, when it is missing) and runs every
# test: the terminal build with warnings as errors, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the packaging checks, the
# MS-DOS program in DOSBox, and a bounded run of the key decoder's fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh

jobs=$(nproc)
passed=0
failed=0
skipped=0

# Runs one preset's tests and adds its counts to the totals.
run_tests() {
  local preset=$1 log
  log=$(mktemp)
  local status=0
  ctest --preset "$preset" -j "$jobs" | tee "$log" || status=$?
  local counts
  counts=$(sed -n 's/.* \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' "$log")
  local preset_skipped
  preset_skipped=$(grep -c '(Skipped)$' "$log" || true)
  rm -f "$log"
  if [[ -z $counts ]]; then
    echo "ctest --preset $preset printed no result" >&2
    exit 1
  fi
  read -r preset_failed preset_total <<<"$counts"
  failed=$((failed + preset_failed))
  skipped=$((skipped + preset_skipped))
  passed=$((passed + preset_total - preset_failed - preset_skipped))
  ((status == 0)) || exit "$status"
}

for preset in release sanitize; do
  echo "=== $preset ==="
  cmake --preset "$preset" -DANYKEY_WERROR=ON -DBUILD_TESTING=ON
  cmake --build --preset "$preset" -j "$jobs"
  run_tests "$preset"
done

echo "=== dos ==="
cmake --preset dos -DANYKEY_WERROR=ON -DBUILD_TESTING=ON
cmake --build --preset dos
run_tests dos

echo "=== fuzz ==="
fuzz/run

echo "all tests: $passed passed, $failed failed, $skipped skipped"
