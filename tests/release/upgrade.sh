#!/usr/bin/env bash
# The release's .deb and .rpm are upgrades of 1.0.0's: installed over it,
# each replaces it, as a package manager sees a newer version (rpm -U
# refuses a package of the version it has; apt installs a .deb only when its
# version is the greater). 1.0.0's packages are built here from its commit,
# each into a root of its own in scratch space, so this machine's own
# packages stay as they are.
# Usage: upgrade.sh WORK_DIR
source "$(dirname "$0")/lib.sh"
release_of "$1"
need git cmake cpack dpkg dpkg-deb rpm rpm2cpio cpio
[[ $(id -u) -eq 0 ]] || skip "needs root, to install into a root of its own"
# 1.0.0, as released on 2026-12-22.
readonly kFirstRelease=b600723
readonly kFirstVersion=1.0.0
git -C "$clone" cat-file -e "$kFirstRelease^{commit}" 2>/dev/null ||
  skip "the clone has no commit $kFirstRelease (a shallow clone?): 1.0.0 cannot be built"

old=$scratch/old
mkdir -p "$old"
git -C "$clone" archive "$kFirstRelease" | tar -x -C "$old"
log=$scratch/old.log
(cd "$old" && cmake --preset release && cmake --build --preset release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" &&
  cd build/release && cpack -G DEB && cpack -G RPM) >"$log" 2>&1 ||
  fail "building $kFirstVersion's packages: $(tail -20 "$log")"
old_deb=$(ls "$old"/build/release/anykey_${kFirstVersion}_*.deb)
old_rpm=$(ls "$old"/build/release/anykey-$kFirstVersion.*.rpm)
new_deb=$(ls "$dist"/anykey_"$version"_*.deb)
new_rpm=$(ls "$dist"/anykey-"$version".*.rpm)

# The program the new packages hold, to tell it from the old one.
mkdir -p "$scratch/new"
dpkg-deb --extract "$new_deb" "$scratch/new"
cmp -s "$scratch/new/usr/bin/anykey" "$old/build/release/anykey" &&
  fail "1.0.0's program and the release's are the same bytes: nothing to tell apart"

# Debian: apt takes the .deb only if its version is greater than the one
# installed, which dpkg --compare-versions tells; dpkg then installs it over
# the old one.
dpkg --compare-versions "$version" gt "$kFirstVersion" ||
  fail "dpkg does not see $version as newer than $kFirstVersion: apt would keep $kFirstVersion"
deb_root=$scratch/deb-root
mkdir -p "$deb_root/var/lib/dpkg/info" "$deb_root/var/lib/dpkg/updates"
touch "$deb_root/var/lib/dpkg/status"
for deb in "$old_deb" "$new_deb"; do
  dpkg --root="$deb_root" --force-depends --install "$deb" >"$log" 2>&1 ||
    fail "dpkg --install $(basename "$deb"): $(cat "$log")"
done
installed=$(dpkg-query --admindir="$deb_root/var/lib/dpkg" -W -f='${Version}' anykey)
[[ $installed == "$version" ]] || fail "after the .deb's upgrade, dpkg has anykey $installed"
cmp -s "$deb_root/usr/bin/anykey" "$scratch/new/usr/bin/anykey" ||
  fail "after the .deb's upgrade, /usr/bin/anykey is not the release's program"

# RPM: rpm -U installs the new package over the old one, or refuses.
rpm_root=$scratch/rpm-root
mkdir -p "$rpm_root"
rpm --root "$rpm_root" --initdb
rpm --root "$rpm_root" --install --nodeps "$old_rpm" >"$log" 2>&1 ||
  fail "rpm --install $(basename "$old_rpm"): $(cat "$log")"
rpm --root "$rpm_root" --upgrade --nodeps "$new_rpm" >"$log" 2>&1 ||
  fail "rpm --upgrade $(basename "$new_rpm") over $kFirstVersion: $(cat "$log")"
installed=$(rpm --root "$rpm_root" --query --queryformat '%{VERSION}' anykey)
[[ $installed == "$version" ]] || fail "after the .rpm's upgrade, rpm has anykey $installed"
cmp -s "$rpm_root/usr/bin/anykey" "$scratch/new/usr/bin/anykey" ||
  fail "after the .rpm's upgrade, /usr/bin/anykey is not the release's program"
echo "ok: the .deb and the .rpm of $version install over $kFirstVersion's"
