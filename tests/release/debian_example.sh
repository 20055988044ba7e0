# The example debian/ in packaging/ builds the released source tarball with
# dpkg-buildpackage (dh with the cmake build system), as a distribution
# would: its changelog's upstream version is the project's; the build runs
# no test of the project's (GoogleTest and libvterm are installed here, so a
# build that turned the tests on by itself would run them) and compiles
# with dpkg-buildflags' fortify level, not the project's own; the package
# holds the program, the manual page, the copyright file, the Debian
# changelog and the upstream CHANGELOG.md; lintian says nothing beyond the
# tags packaging/lint.sh explains; the program is hardened and answers a
# key on a pseudo-terminal.
# Usage: debian_example.sh WORK_DIR
source "$(dirname "$0")/lib.sh"
release_of "$1"
need dpkg-buildpackage dh dpkg-parsechangelog lintian hardening-check script timeout

build=$scratch/debian
mkdir -p "$build"
cp "$dist/anykey-$version.tar.gz" "$build/anykey_$version.orig.tar.gz"
tar -xzf "$build/anykey_$version.orig.tar.gz" -C "$build"
tree=$build/anykey-$version
cp -R "$tree/packaging/debian" "$tree/debian"

debian_version=$(dpkg-parsechangelog --file "$tree/debian/changelog" --show-field Version)
[[ ${debian_version%-*} == "$version" ]] ||
  fail "debian/changelog is at $debian_version, the project at $version"

log=$scratch/build.log
(cd "$tree" && env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS -u DEB_BUILD_OPTIONS \
  DEB_BUILD_OPTIONS="parallel=${CMAKE_BUILD_PARALLEL_LEVEL:-4}" dpkg-buildpackage -us -uc) \
  >"$log" 2>&1 || fail "dpkg-buildpackage: $(tail -30 "$log")"

! grep -E 'Test project|ctest|cpack' "$log" || fail "the package build ran the project's tests"
compile=$(grep -E -- ' -c [^ ]*/src/main\.cpp$' "$log") || fail "no compile line for src/main.cpp in the log"
fortify=$(tr ' ' '\n' <<<"$compile" | grep _FORTIFY_SOURCE | xargs)
[[ $fortify == -D_FORTIFY_SOURCE=2 ]] ||
  fail "src/main.cpp compiled with '$fortify', not dpkg-buildflags' -D_FORTIFY_SOURCE=2 alone"

deb=$build/anykey_${debian_version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "no $deb: $(ls "$build")"
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
expected=$'./usr/bin/anykey
./usr/share/doc/anykey/changelog.Debian.gz
./usr/share/doc/anykey/changelog.gz
./usr/share/doc/anykey/copyright
./usr/share/man/man1/anykey.1.gz'
[[ $files == "$expected" ]] || fail "the package holds:"$'\n'"$files"

root=$scratch/root
dpkg-deb --extract "$deb" "$root"
gzip -dc "$root/usr/share/doc/anykey/changelog.gz" | cmp -s - "$tree/CHANGELOG.md" ||
  fail "changelog.gz is not the upstream CHANGELOG.md"
terms_in_copyright=$(sed -n '/^ Permission is hereby granted/,$p' "$tree/debian/copyright" |
  sed 's/^ //; s/^\.$//')
[[ $terms_in_copyright == "$(sed -n '/^Permission is hereby granted/,$p' "$tree/LICENSE")" ]] ||
  fail "debian/copyright's licence text is not LICENSE's"

changes=$build/anykey_${debian_version}_$(dpkg --print-architecture).changes
lintian_passes "$(explained lintian package)|$(explained lintian example)" "$changes" ||
  fail "lintian has more to say"
check_hardened "$root/usr/bin/anykey" || fail "the program built by dpkg-buildpackage is not hardened"
answers_on_a_terminal "$root/usr/bin/anykey"
echo "ok: packaging/debian builds $debian_version from the tarball"
