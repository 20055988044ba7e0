# cpack makes a Debian package with the project's name, version and
# description, dependencies computed by dpkg-shlibdeps, and the program and
# its manual page under /usr, owned by root. Unpacked into a scratch root,
# the program runs on a pseudo-terminal and exits with the key it is given.
# Usage: deb.sh BUILD_DIR VERSION DESCRIPTION
source "$(dirname "$0")/lib.sh"
build_dir=$1
version=$2
description=$3
need cpack dpkg dpkg-deb dpkg-shlibdeps script timeout

# cpack builds and installs the tree it is started in.
(cd "$build_dir" && cpack -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$scratch/cpack.log" "$scratch"/out/_CPack_Packages/*/DEB/*.log)"
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made: ${debs[*]}"
deb=${debs[0]}

field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == anykey ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version), not $version"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] ||
  fail "Architecture: $(field Architecture)"
[[ $(field Description | head -n1) == "$description" ]] ||
  fail "Description: $(field Description | head -n1)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ $(field Depends) == *libc6* ]] || fail "Depends: '$(field Depends)', not computed from the binary"

# Columns: mode owner/group size date time path.
listing=$(dpkg-deb --contents "$deb")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
expected=$'./usr/bin/anykey\n./usr/share/man/man1/anykey.1.gz'
[[ $files == "$expected" ]] || fail "package holds:"$'\n'"$files"
not_root=$(awk '$2 != "root/root"' <<<"$listing")
[[ -z $not_root ]] || fail "not owned by root:"$'\n'"$not_root"
grep -q '^-rwxr-xr-x .*\./usr/bin/anykey$' <<<"$listing" || fail "mode of usr/bin/anykey: $listing"

root=$scratch/root
dpkg-deb --extract "$deb" "$root"
status=0
printf a | timeout 20 script --quiet --return --command "$root/usr/bin/anykey" /dev/null \
  >/dev/null || status=$?
[[ $status -eq 97 ]] || fail "the installed anykey given 'a' on a terminal exited with $status, not 97"
