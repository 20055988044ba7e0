#!/usr/bin/env bash
# Installs, on Debian, whichever of the packages that the tests and the
# release need is missing (through sudo unless root), then the pinned zig
# compiler from the npm registry (scripts/install-zig.sh). Used by
# scripts/test-all.sh; scripts/release.sh installs nothing and names what
# it misses.
#
#   install-packages.sh [--no-cross] [--dry-run] [--debootstrap]
#
# --no-cross leaves out the cross builds: no arm64 or i386 architecture in
# dpkg, none of their compilers and libraries, no qemu-user; enough for
# `cmake --workflow --preset ci`. --dry-run changes nothing, as any user:
# it prints the architectures it would add to dpkg, the packages apt would
# install with apt's own estimate of the download and the disk space (from
# package lists of its own, fetched into scratch space), and what of zig it
# would fetch. --debootstrap installs only what scripts/test-in-debian.sh
# needs on this machine.
set -euo pipefail

cross=1
dry_run=0
only_debootstrap=false
for argument in "$@"; do
  case $argument in
    --no-cross) cross=0 ;;
    --dry-run) dry_run=1 ;;
    --debootstrap) only_debootstrap=true ;;
    *) echo "usage: install-packages.sh [--no-cross] [--dry-run] [--debootstrap]" >&2 && exit 2 ;;
  esac
done

packages=(
  cmake g++ make pkg-config    # build
  libgtest-dev libvterm-dev    # unit and end-to-end tests
  clang libclang-rt-dev        # fuzzer
  clang-format                 # the source tree's format
  dosbox mtools                # the MS-DOS program's tests: DOSBox, FreeDOS's disks
  groff man-db                 # manual page checks
  dpkg-dev file lintian        # Debian package: build, dependencies, lint
  rpm rpmlint cpio             # RPM package: build, lint, unpacking
  elfutils                     # eu-strip, for the debugging information rpmbuild splits off
  git                          # the release's source tarball
  zip unzip                    # the release's FreeDOS package and Windows zip
  debhelper                    # the example debian/ in packaging/
  llvm                         # llvm-readobj: what each build made, Mach-O too
)
# Installed without their recommendations: the compiler's meta-package
# would bring a second thread variant, wine's recommendations are fonts,
# sound and graphics libraries that a headless console test never touches,
# Xvfb's are X fonts and xauth, which wine's console window does not use,
# of devscripts only hardening-check is used, which needs Perl alone.
# QEMU's are its GUI, disk tools, UEFI firmware and block drivers; those of
# kbd and console-data would set up this machine's own console; qemu-user's
# would register it with the kernel for every foreign program
# (binfmt_misc), which the tests do not need: they start it themselves.
packages_without_recommends=(
  g++-mingw-w64-x86-64-win32 wine wine64   # the Windows program and its tests,
  xvfb xdotool x11-xkb-utils               # and keys typed on wine's console window
  devscripts                               # hardening-check
  qemu-system-x86 busybox-static           # the Linux console tests: the machine,
  kbd console-data                         # and a keymap compiled for it
)
# The cross builds: Debian's cross compilers, with the targets' own C and
# C++ libraries, GoogleTest and libvterm from Debian's multiarch packages;
# qemu-user runs the aarch64 programs, the kernel the i686 ones.
foreign_architectures=()
if ((cross)); then
  foreign_architectures=(arm64 i386)
  packages+=(
    g++-aarch64-linux-gnu g++-i686-linux-gnu
    libstdc++6:arm64 libgtest-dev:arm64 libvterm-dev:arm64
    libstdc++6:i386 libgtest-dev:i386 libvterm-dev:i386
  )
  packages_without_recommends+=(qemu-user)
fi
# zig (for macOS and static musl builds) comes from the npm registry:
# Debian's npm where Node.js is not installed already.
command -v npm >/dev/null || packages+=(nodejs npm)

if $only_debootstrap; then
  packages=() foreign_architectures=()
  packages_without_recommends=(debootstrap debian-archive-keyring)
fi

# Prints those of the named packages that are not installed.
missing_of() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      echo "$package"
  done
}

# those_with_candidates PACKAGE...: those of the packages that apt can
# install (with the options in apt_options, for the package lists it
# reads); the others are named on standard error. A release of Debian need
# not have them all (forky has no wine for a while): what needs one that is
# left out skips, and says which tool it missed.
apt_options=()
those_with_candidates() {
  local package candidate
  for package in "$@"; do
    candidate=$(apt-cache "${apt_options[@]}" policy "$package" 2>/dev/null |
      awk '$1 == "Candidate:" { print $2 }')
    if [[ -n $candidate && $candidate != "(none)" ]]; then
      echo "$package"
    else
      echo "install-packages.sh: $package: not in this system's package lists; left out" >&2
    fi
  done
}

# Prints what apt would install, with its estimate of the download and the
# disk space: the packages and their recommendations, then the others with
# none, as the two installs below take them. One simulation gives the
# first install's packages, which the second then names with the others,
# so that apt sums both.
estimate() {
  local scratch
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/anykey-packages.XXXXXX")
  # apt, as root, downloads as its own user _apt, which must reach the lists.
  chmod 755 "$scratch"
  mkdir -p "$scratch/lists/partial" "$scratch/cache/archives/partial"
  local apt_options=(-o Dir::State::Lists="$scratch/lists" -o Dir::Cache="$scratch/cache"
    -o Debug::NoLocking=true)
  local architecture
  for architecture in $(dpkg --print-architecture) $(dpkg --print-foreign-architectures) \
    "${new_architectures[@]}"; do
    apt_options+=(-o APT::Architectures::="$architecture")
  done
  local apt=(apt-get -q "${apt_options[@]}")
  local first=() simulated status=0 updated=false
  if "${apt[@]}" update >/dev/null; then
    updated=true
    mapfile -t missing < <(those_with_candidates "${missing[@]}")
    mapfile -t missing_without_recommends < <(those_with_candidates "${missing_without_recommends[@]}")
  fi
  if $updated &&
    simulated=$(if ((${#missing[@]})); then "${apt[@]}" -s install "${missing[@]}"; fi); then
    mapfile -t first < <(sed -n 's/^Inst \([^ ]*\) .*/\1/p' <<<"$simulated")
    "${apt[@]}" --print-uris --no-install-recommends install \
      "${first[@]}" "${missing_without_recommends[@]}" |
      awk '/^The following NEW packages/ { listing = 1; print; next }
        /^[^ ]/ { listing = 0 }
        listing || /newly installed|^Need to get|^After this operation/' || status=$?
  else
    status=1
  fi
  rm -rf "$scratch"
  return "$status"
}

mapfile -t new_architectures < <(for architecture in "${foreign_architectures[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$architecture" || echo "$architecture"
done)
mapfile -t missing < <(missing_of "${packages[@]}")
mapfile -t missing_without_recommends < <(missing_of "${packages_without_recommends[@]}")

if ((dry_run)); then
  echo "Architectures to add to dpkg: ${new_architectures[*]:-none}"
  if ((${#missing[@]} + ${#missing_without_recommends[@]})); then
    echo "Packages the tests need that are not installed:" \
      "${missing[*]} ${missing_without_recommends[*]}"
    echo "What apt would install for them:"
    estimate
  else
    echo "Packages: every one the tests need is installed"
  fi
  $only_debootstrap || bash "$(dirname "$0")/install-zig.sh" --dry-run
  exit 0
fi

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
for architecture in "${new_architectures[@]}"; do
  "${sudo[@]}" dpkg --add-architecture "$architecture"
done

if ((${#missing[@]} + ${#missing_without_recommends[@]})); then
  "${sudo[@]}" apt-get update
  mapfile -t missing < <(those_with_candidates "${missing[@]}")
  mapfile -t missing_without_recommends < <(those_with_candidates "${missing_without_recommends[@]}")
fi
if ((${#missing[@]} + ${#missing_without_recommends[@]})); then
  echo "Installing: ${missing[*]} ${missing_without_recommends[*]}"
  apt_install=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y)
  if ((${#missing[@]})); then "${apt_install[@]}" "${missing[@]}"; fi
  if ((${#missing_without_recommends[@]})); then
    "${apt_install[@]}" --no-install-recommends "${missing_without_recommends[@]}"
  fi
fi

$only_debootstrap || bash "$(dirname "$0")/install-zig.sh"
