#!/usr/bin/env bash
# scripts/test-all.sh over a fixture tree of small workflows, one failing in
# each step: every workflow still runs, the run ends with the totals over
# the tests that ran, names each failed workflow with its step and the
# fuzzer when it fails, and exits non-zero; with nothing failing it exits 0
# and names nothing. The installer and the fuzzer are stand-ins.
# Usage: test_all.sh SOURCE_DIR
source "$(dirname "$0")/../posix/package/lib.sh"
source_dir=$1
need cmake

# Each workflow of the fixture: its name and the step it fails in (none,
# configure, build, test). Its tests: one passes, one is skipped, and with
# "test" one fails.
readonly kWorkflows=(ci-configure:configure ci-build:build ci-test:test ci-good:none other:none)

# fixture DIR FUZZ_STATUS WORKFLOW...: a tree with test-all.sh and those
# workflows, whose fuzzer exits with FUZZ_STATUS.
fixture() {
  local dir=$1 fuzz_status=$2 entry
  shift 2
  mkdir -p "$dir/scripts" "$dir/fuzz"
  cp "$source_dir/scripts/test-all.sh" "$dir/scripts/"
  printf '#!/bin/sh\nexit 0\n' >"$dir/scripts/install-packages.sh"
  printf '#!/bin/sh\necho fuzzer ran\nexit %s\n' "$fuzz_status" >"$dir/fuzz/run"
  chmod +x "$dir/fuzz/run"
  cat >"$dir/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(fixture NONE)
enable_testing()
if(FAIL_IN STREQUAL "configure")
  message(FATAL_ERROR "configure fails")
elseif(FAIL_IN STREQUAL "build")
  add_custom_target(broken ALL COMMAND false)
elseif(FAIL_IN STREQUAL "test")
  add_test(NAME fails COMMAND false)
endif()
add_test(NAME passes COMMAND true)
add_test(NAME skipped COMMAND sh -c "exit 77")
set_tests_properties(skipped PROPERTIES SKIP_RETURN_CODE 77)
CMAKE
  local configure=() build=() workflow=()
  for entry in "$@"; do
    local name=${entry%%:*} step=${entry#*:}
    configure+=("{\"name\": \"$name\", \"binaryDir\": \"\${sourceDir}/build/$name\",
                  \"cacheVariables\": {\"FAIL_IN\": \"$step\"}}")
    build+=("{\"name\": \"$name\", \"configurePreset\": \"$name\"}")
    workflow+=("{\"name\": \"$name\", \"steps\": [{\"type\": \"configure\", \"name\": \"$name\"},
                {\"type\": \"build\", \"name\": \"$name\"}, {\"type\": \"test\", \"name\": \"$name\"}]}")
  done
  local IFS=,
  cat >"$dir/CMakePresets.json" <<JSON
{"version": 6, "configurePresets": [${configure[*]}], "buildPresets": [${build[*]}],
 "testPresets": [${build[*]}], "workflowPresets": [${workflow[*]}]}
JSON
}

# check_run NAME FUZZ_STATUS EXPECTED_STATUS TOTALS FAILED WORKFLOW...: runs
# test-all.sh in a fixture; it must exit with EXPECTED_STATUS, its last line
# of output must be "all tests: TOTALS", and its standard error must end
# with "failed: FAILED" (nothing, when FAILED is empty).
check_run() {
  local name=$1 fuzz_status=$2 expected_status=$3 totals=$4 failed=$5 status=0
  shift 5
  local dir=$scratch/$name
  fixture "$dir" "$fuzz_status" "$@"
  CMAKE_BUILD_PARALLEL_LEVEL=1 CTEST_PARALLEL_LEVEL=1 bash "$dir/scripts/test-all.sh" \
    >"$dir/out" 2>"$dir/err" || status=$?
  local last_line failed_line
  last_line=$(tail -1 "$dir/out")
  failed_line=$(grep '^failed: ' "$dir/err" || true)
  [[ $status -eq $expected_status && $last_line == "all tests: $totals" &&
    $failed_line == "${failed:+failed: $failed}" ]] || {
    cat "$dir/out" "$dir/err" >&2
    fail "$name: exit status $status (want $expected_status), last line '$last_line'" \
      "(want 'all tests: $totals'), '$failed_line' (want '${failed:+failed: $failed}')"
  }
  local entry
  for entry in "$@"; do
    local workflow=${entry%%:*}
    if [[ $workflow == ci* ]]; then
      grep -qx "=== $workflow ===" "$dir/out" || fail "$name: $workflow did not run"
    elif grep -q "=== $workflow ===" "$dir/out"; then
      fail "$name: $workflow ran, but its name does not start with ci"
    fi
  done
  grep -qx 'fuzzer ran' "$dir/out" || fail "$name: the fuzzer did not run"
}

check_run failures 1 1 "2 passed, 1 failed, 2 skipped" \
  "ci-configure (configure), ci-build (build), ci-test (test), fuzz" "${kWorkflows[@]}"
check_run all_pass 0 0 "1 passed, 0 failed, 1 skipped" "" ci-good:none other:none
echo "test-all.sh: totals and the failed steps, as expected"
