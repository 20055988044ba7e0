#!/usr/bin/env bash
# Installs, on Debian, whichever of the packages that the tests and the
# release need is missing (through sudo unless root). Used by
# scripts/test-all.sh; scripts/release.sh installs nothing and names what
# it misses.
set -euo pipefail

packages=(
  cmake g++ make pkg-config    # build
  libgtest-dev libvterm-dev    # unit and end-to-end tests
  clang libclang-rt-dev        # fuzzer
  dosbox                       # the MS-DOS program's tests
  groff man-db                 # manual page checks
  dpkg-dev file lintian        # Debian package: build, dependencies, lint
  rpm rpmlint cpio             # RPM package: build, lint, unpacking
  git                          # the release's source tarball
  zip unzip                    # the release's FreeDOS package and Windows zip
  debhelper                    # the example debian/ in packaging/
)
# Installed without their recommendations: the compiler's meta-package
# would bring a second thread variant, wine's recommendations are fonts,
# sound and graphics libraries that a headless console test never touches,
# and of devscripts only hardening-check is used, which needs Perl alone.
packages_without_recommends=(
  g++-mingw-w64-x86-64-win32 wine wine64   # the Windows program and its tests
  devscripts                               # hardening-check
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
