#!/usr/bin/env bash
# Installs what the tests need (on Debian, when it is missing) and runs every
# test: each workflow preset whose name starts with "ci" (HACKING.md's
# "Where it is tested" says what each builds and runs), then a bounded run
# of the key decoder's fuzzer. A workflow that fails, in its configure,
# build or test step, does not stop the others, nor does the fuzzer: the
# run always ends with the totals line over the tests that ran, then names
# what failed, and fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh

# Every workflow preset whose name starts with "ci" (CMakePresets.json):
# each configures, builds and tests one build, with warnings as errors.
mapfile -t workflows < <(cmake --workflow --list-presets | sed -n 's/^  "\(ci[^"]*\)".*/\1/p')
((${#workflows[@]})) || { echo "no ci workflow presets found" >&2; exit 1; }

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
passed=0
failed=0
skipped=0
failed_workflows=()

# Runs one workflow and adds the counts of its CTest run to the totals. A
# workflow that fails is named with the step it failed in (configure, build,
# test: the last step cmake began); one that fails before its tests adds no
# counts, but fails the run all the same.
run_workflow() {
  local workflow=$1 log
  log=$(mktemp)
  local status=0
  cmake --workflow --preset "$workflow" | tee "$log" || status=$?
  local counts step
  counts=$(sed -n 's/.* \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' "$log")
  step=$(sed -n 's/^Executing workflow step [0-9]* of [0-9]*: \([a-z]*\) preset .*/\1/p' "$log" |
    tail -1)
  local workflow_skipped
  workflow_skipped=$(grep -c '(Skipped)$' "$log" || true)
  rm -f "$log"
  if [[ -n $counts ]]; then
    read -r workflow_failed workflow_total <<<"$counts"
    failed=$((failed + workflow_failed))
    skipped=$((skipped + workflow_skipped))
    passed=$((passed + workflow_total - workflow_failed - workflow_skipped))
  elif ((status == 0)); then
    echo "cmake --workflow --preset $workflow printed no test result" >&2
    status=1
  fi
  ((status == 0)) || failed_workflows+=("$workflow (${step:-configure})")
}

for workflow in "${workflows[@]}"; do
  echo "=== $workflow ==="
  run_workflow "$workflow"
done

echo "=== fuzz ==="
fuzz/run || failed_workflows+=("fuzz")

echo "all tests: $passed passed, $failed failed, $skipped skipped"
if ((${#failed_workflows[@]})); then
  echo "failed: $(printf '%s, ' "${failed_workflows[@]}" | sed 's/, $//')" >&2
  exit 1
fi
