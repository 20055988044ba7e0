# The example Fedora-style packaging/fedora/anykey.spec builds the released
# source tarball with rpmbuild, given the macros a Fedora build root has
# (fedora.macros: %cmake and its kin, the distribution's flags). Its
# Version is the project's; the build compiles with the build root's
# fortify flag alone; the package holds the program, the manual page, the
# licence (marked as one) and the README and CHANGELOG.md; rpmlint says
# nothing beyond the tags packaging/lint.sh explains; the program is
# hardened and answers a key on a pseudo-terminal.
# Usage: rpm_example.sh WORK_DIR
source "$(dirname "$0")/lib.sh"
release_of "$1"
need rpmbuild rpmspec rpm rpm2cpio cpio rpmlint hardening-check script timeout

recipe=$clone/packaging/fedora/anykey.spec
recipe_version=$(rpmspec --query --srpm --queryformat '%{VERSION}' "$recipe")
[[ $recipe_version == "$version" ]] || fail "the RPM recipe is at $recipe_version, the project at $version"

top=$scratch/rpmbuild
mkdir -p "$top/SOURCES"
cp "$dist/anykey-$version.tar.gz" "$top/SOURCES/"
log=$scratch/build.log
# --nodeps: BuildRequires name rpm packages, and Debian's rpm database has
# none; the tools are installed as Debian packages.
env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS \
  rpmbuild -ba --nodeps --define "_topdir $top" --define "_smp_mflags -j${CMAKE_BUILD_PARALLEL_LEVEL:-4}" \
  --load "$(dirname "$0")/fedora.macros" "$recipe" >"$log" 2>&1 || fail "rpmbuild: $(tail -30 "$log")"

! grep -E 'Test project|ctest|cpack' "$log" || fail "the package build ran the project's tests"
compile=$(grep -E -- ' -c [^ ]*/src/main\.cpp$' "$log") || fail "no compile line for src/main.cpp in the log"
fortify=$(tr ' ' '\n' <<<"$compile" | grep _FORTIFY_SOURCE | xargs)
[[ $fortify == -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 ]] ||
  fail "src/main.cpp compiled with '$fortify', not the build root's fortify flag alone"

package=$top/RPMS/$(uname -m)/anykey-$version-1.$(uname -m).rpm
source_package=$top/SRPMS/anykey-$version-1.src.rpm
[[ -f $package && -f $source_package ]] || fail "rpmbuild made: $(find "$top/RPMS" "$top/SRPMS" -type f)"
files=$(rpm --query --package --list "$package" | grep -v '^/usr/lib/\.build-id' | sort)
expected="/usr/bin/anykey
/usr/share/doc/anykey-$version
/usr/share/doc/anykey-$version/CHANGELOG.md
/usr/share/doc/anykey-$version/README.md
/usr/share/licenses/anykey-$version
/usr/share/licenses/anykey-$version/LICENSE
/usr/share/man/man1/anykey.1.gz"
[[ $files == "$expected" ]] || fail "the package holds:"$'\n'"$files"
[[ $(rpm --query --package --licensefiles "$package") == "/usr/share/licenses/anykey-$version/LICENSE" ]] ||
  fail "licence files: $(rpm --query --package --licensefiles "$package")"

rpmlint_passes "$(explained rpmlint package)|$(explained rpmlint example)" \
  "$recipe" "$source_package" "$package" || fail "rpmlint has more to say"
root=$scratch/root
mkdir -p "$root"
(cd "$root" && rpm2cpio "$package" | cpio --extract --make-directories --quiet) ||
  fail "rpm2cpio | cpio failed"
check_hardened "$root/usr/bin/anykey" || fail "the program built by rpmbuild is not hardened"
answers_on_a_terminal "$root/usr/bin/anykey"
echo "ok: packaging/fedora/anykey.spec builds $version-1 from the tarball"
