#!/usr/bin/env bash
# Builds every release artifact from the committed tree into dist/:
#
#   anykey-VERSION.tar.gz       the source, from git archive
#   anykey_VERSION_ARCH.deb     the terminal program, Debian package
#   anykey-VERSION.ARCH.rpm     the same, RPM package
#   ANYKEY.COM                  the MS-DOS program
#   anykey.exe                  the Windows console program
#   SHA256SUMS                  over all of the above
#
# Everything is built from the source tarball itself, unpacked into scratch
# space, so what is released is exactly what the tarball holds. Fails, and
# says why, on uncommitted changes, on any build or lint step that fails
# (lintian, rpmlint, hardening-check, as in the packaging tests) and on any
# artifact that is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source packaging/lint.sh

fail() {
  echo "release: FAILED: $*" >&2
  exit 1
}

bash scripts/install-packages.sh

[[ -z $(git status --porcelain) ]] ||
  fail "the tree has uncommitted changes; the release is built from what is committed:"$'\n'"$(git status --short)"

version=$(sed -n 's/^project(anykey VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || fail "no version in CMakeLists.txt's project()"
jobs=$(nproc)
dist=$PWD/dist
scratch=$(mktemp -d "${TMPDIR:-/tmp}/anykey-release.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

rm -rf "$dist"
mkdir -p "$dist"

echo "=== source: anykey-$version.tar.gz from $(git rev-parse --short HEAD) ==="
tarball=anykey-$version.tar.gz
git archive --format=tar.gz --prefix="anykey-$version/" --output="$dist/$tarball" HEAD
tar -xzf "$dist/$tarball" -C "$scratch"
source_dir=$scratch/anykey-$version

# build PRESET: configure and build one preset in the unpacked source, the
# release artifacts alone (no tests).
build() {
  echo "=== $1 ==="
  (cd "$source_dir" && cmake --preset "$1" -DBUILD_TESTING=OFF >"$scratch/$1.log" 2>&1) ||
    fail "configuring $1: $(tail -20 "$scratch/$1.log")"
  (cd "$source_dir" && cmake --build --preset "$1" -j "$jobs" >>"$scratch/$1.log" 2>&1) ||
    fail "building $1: $(tail -20 "$scratch/$1.log")"
}

build release
packages=$scratch/packages
for generator in DEB RPM; do
  (cd "$source_dir/build/release" && cpack -G "$generator" -B "$packages" >"$scratch/cpack.log" 2>&1) ||
    fail "cpack -G $generator: $(tail -20 "$scratch/cpack.log")"
done
deb=anykey_${version}_$(dpkg --print-architecture).deb
rpm=anykey-$version.$(uname -m).rpm
cp "$packages/$deb" "$packages/$rpm" "$dist/" || fail "cpack did not make $deb and $rpm"

echo "=== lint: lintian, rpmlint, hardening-check ==="
lint_deb "$dist/$deb" || fail "lintian"
lint_rpm "$dist/$rpm" || fail "rpmlint"
dpkg-deb --extract "$dist/$deb" "$scratch/deb-root"
check_hardened "$scratch/deb-root/usr/bin/anykey" || fail "hardening-check on the .deb's program"
mkdir -p "$scratch/rpm-root"
(cd "$scratch/rpm-root" && rpm2cpio "$dist/$rpm" | cpio --extract --make-directories --quiet)
check_hardened "$scratch/rpm-root/usr/bin/anykey" || fail "hardening-check on the .rpm's program"

build dos
cp "$source_dir/build/dos/ANYKEY.COM" "$dist/" || fail "no ANYKEY.COM"

build windows
cp "$source_dir/build/windows/anykey.exe" "$dist/" || fail "no anykey.exe"

artifacts=("$tarball" "$deb" "$rpm" ANYKEY.COM anykey.exe)

for artifact in "${artifacts[@]}"; do
  [[ -s $dist/$artifact ]] || fail "$artifact is missing or empty"
done
(cd "$dist" && sha256sum -- "${artifacts[@]}" >SHA256SUMS && sha256sum --check --quiet SHA256SUMS) ||
  fail "SHA256SUMS"

echo "=== dist/ ==="
(cd "$dist" && ls -l -- "${artifacts[@]}" SHA256SUMS && echo && cat SHA256SUMS)
