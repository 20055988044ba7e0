#!/usr/bin/env bash
# Installs what the tests need (on Debian, when it is missing) and runs every
# test: the terminal build with warnings as errors, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the packaging checks, the
# MS-DOS program in DOSBox, and a bounded run of the key decoder's fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make pkg-config    # build
  libgtest-dev libvterm-dev    # unit and end-to-end tests
  clang libclang-rt-14-dev     # fuzzer
  dosbox                       # the MS-DOS program's tests
  groff man-db dpkg-dev        # manual page and Debian package checks
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}"
fi

jobs=$(nproc)
for preset in release sanitize; do
  echo "=== $preset ==="
  cmake --preset "$preset" -DANYKEY_WERROR=ON -DBUILD_TESTING=ON
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "=== dos ==="
cmake --preset dos -DANYKEY_WERROR=ON
cmake --build --preset dos
ctest --preset dos -j "$jobs"

echo "=== fuzz ==="
fuzz/run
