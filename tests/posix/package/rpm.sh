# cpack makes an RPM package named anykey-VERSION.ARCH.rpm with the
# project's name, version, summary and MIT licence, dependencies computed by
# rpmbuild, the program, its manual page and the licence file (marked as
# one) under /usr, and the changelog made from CHANGELOG.md in its header. rpmlint finds no error
# but the missing signature, and no warning beyond the ones HACKING.md
# explains. Unpacked with rpm2cpio into a scratch root, the program is
# hardened, runs on a pseudo-terminal and exits with the key it is given.
# Usage: rpm.sh BUILD_DIR VERSION DESCRIPTION LICENSE CHANGELOG
source "$(dirname "$0")/lib.sh"
build_dir=$1
version=$2
description=$3
licence=$4
upstream_changelog=$5
need cpack rpmbuild rpm rpm2cpio cpio rpmlint hardening-check script timeout

(cd "$build_dir" && cpack -G RPM -B "$scratch/out") >"$scratch/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$scratch/cpack.log" "$scratch"/out/_CPack_Packages/*/RPM/*.log)"
rpms=("$scratch"/out/*.rpm)
[[ ${#rpms[@]} -eq 1 && -f ${rpms[0]} ]] || fail "cpack made: ${rpms[*]}"
package=${rpms[0]}
[[ $(basename "$package") == "anykey-$version.$(uname -m).rpm" ]] || fail "file name: $(basename "$package")"

tag() { rpm --query --package --queryformat "%{$1}" "$package"; }
[[ $(tag NAME) == anykey ]] || fail "Name: $(tag NAME)"
[[ $(tag VERSION) == "$version" ]] || fail "Version: $(tag VERSION), not $version"
[[ $(tag SUMMARY) == "$description" ]] || fail "Summary: $(tag SUMMARY)"
[[ $(tag LICENSE) == MIT ]] || fail "License: $(tag LICENSE)"
[[ $(tag PACKAGER) != '(none)' ]] || fail "no Packager"
requires=$(rpm --query --package --requires "$package")
grep -q '^libc\.so\.6' <<<"$requires" || fail "Requires: '$requires', not computed from the binary"

# The build-id links rpmbuild adds under /usr/lib/.build-id are its own.
files=$(rpm --query --package --list "$package" | grep -v '^/usr/lib/\.build-id' | sort)
expected=$'/usr/bin/anykey
/usr/share/licenses/anykey
/usr/share/licenses/anykey/LICENSE
/usr/share/man/man1/anykey.1.gz'
[[ $files == "$expected" ]] || fail "package holds:"$'\n'"$files"
[[ $(rpm --query --package --licensefiles "$package") == /usr/share/licenses/anykey/LICENSE ]] ||
  fail "licence files: $(rpm --query --package --licensefiles "$package")"
[[ $(rpm --query --package --docfiles "$package") == /usr/share/man/man1/anykey.1.gz ]] ||
  fail "documentation files: $(rpm --query --package --docfiles "$package")"
rpm --query --package --changelog "$package" | head -n1 | grep -q " - $version-[0-9]*$" ||
  fail "changelog's last entry: $(rpm --query --package --changelog "$package" | head -n1)"
rpm_items=$(rpm --query --package --changelog "$package" | sed -n 's/^- //p')
# Those of the releases: what no release has yet is left out.
upstream_items=$(sed -n '/^## [0-9]/,$ s/^- //p' "$upstream_changelog")
[[ $rpm_items == "$upstream_items" ]] ||
  fail "changelog items:"$'\n'"$rpm_items"$'\n'"are not those of $upstream_changelog:"$'\n'"$upstream_items"

lint_rpm "$package" || fail "rpmlint finds what it should not"

root=$scratch/root
mkdir -p "$root"
(cd "$root" && rpm2cpio "$package" | cpio --extract --make-directories --quiet) ||
  fail "rpm2cpio | cpio failed"
cmp -s "$root/usr/share/licenses/anykey/LICENSE" "$licence" || fail "the packaged LICENSE is not $licence"
check_hardened "$root/usr/bin/anykey" || fail "the packaged program is not hardened"
answers_on_a_terminal "$root/usr/bin/anykey"
