#!/usr/bin/env bash
# Installs what the tests need (on Debian, when it is missing) and runs every
# test: the terminal build with warnings as errors, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the packaging checks, the
# MS-DOS program in DOSBox, the Windows program under wine, and a bounded
# run of the key decoder's fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make pkg-config    # build
  libgtest-dev libvterm-dev    # unit and end-to-end tests
  clang libclang-rt-14-dev     # fuzzer
  dosbox                       # the MS-DOS program's tests
  groff man-db dpkg-dev file   # manual page and Debian package checks
)
# Installed without their recommendations: the compiler's meta-package
# would bring a second thread variant, and wine's recommendations are
# fonts, sound and graphics libraries that a headless console test never
# touches.
packages_without_recommends=(
  g++-mingw-w64-x86-64-win32 wine wine64   # the Windows program and its tests
)

# Prints those of the named packages that are not installed.
missing_of() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      echo "$package"
  done
}

mapfile -t missing < <(missing_of "${packages[@]}")
mapfile -t missing_without_recommends < <(missing_of "${packages_without_recommends[@]}")
if ((${#missing[@]} + ${#missing_without_recommends[@]})); then
  echo "Installing: ${missing[*]} ${missing_without_recommends[*]}"
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  apt_install=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y)
  "${sudo[@]}" apt-get update
  if ((${#missing[@]})); then "${apt_install[@]}" "${missing[@]}"; fi
  if ((${#missing_without_recommends[@]})); then
    "${apt_install[@]}" --no-install-recommends "${missing_without_recommends[@]}"
  fi
fi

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

echo "=== windows ==="
cmake --preset windows -DANYKEY_WERROR=ON -DBUILD_TESTING=ON
cmake --build --preset windows -j "$jobs"
run_tests windows

echo "=== fuzz ==="
fuzz/run

echo "all tests: $passed passed, $failed failed, $skipped skipped"
