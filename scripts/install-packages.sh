#!/usr/bin/env bash
# Installs, on Debian, whichever of the packages that the tests and the
# release need is missing (through sudo unless root). Used by
# scripts/test-all.sh and scripts/release.sh.
set -euo pipefail

packages=(
  cmake g++ make pkg-config    # build
  libgtest-dev libvterm-dev    # unit and end-to-end tests
  clang libclang-rt-dev        # fuzzer
  dosbox                       # the MS-DOS program's tests
  groff man-db                 # manual page checks
  dpkg-dev file lintian        # Debian package: build, dependencies, lint
  rpm rpmlint cpio             # RPM package: build, lint, unpacking
  devscripts                   # hardening-check
  git                          # the release's source tarball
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
