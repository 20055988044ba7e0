# cpack makes a Debian package with the project's name, version and
# description, dependencies computed by dpkg-shlibdeps, the program and its
# manual page under /usr, and Debian's copyright file and the changelog
# made from CHANGELOG.md, all owned by root. lintian --pedantic finds nothing to report. Unpacked into a
# scratch root, the program is hardened, runs on a pseudo-terminal and exits
# with the key it is given.
# Usage: deb.sh BUILD_DIR VERSION DESCRIPTION LICENSE CHANGELOG
source "$(dirname "$0")/lib.sh"
build_dir=$1
version=$2
description=$3
licence=$4
upstream_changelog=$5
need cpack dpkg dpkg-deb dpkg-shlibdeps dpkg-parsechangelog lintian hardening-check script timeout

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
expected=$'./usr/bin/anykey
./usr/share/doc/anykey/changelog.gz
./usr/share/doc/anykey/copyright
./usr/share/man/man1/anykey.1.gz'
[[ $files == "$expected" ]] || fail "package holds:"$'\n'"$files"
not_root=$(awk '$2 != "root/root"' <<<"$listing")
[[ -z $not_root ]] || fail "not owned by root:"$'\n'"$not_root"
grep -q '^-rwxr-xr-x .*\./usr/bin/anykey$' <<<"$listing" || fail "mode of usr/bin/anykey: $listing"

lint_deb "$deb" || fail "lintian has something to say"

root=$scratch/root
dpkg-deb --extract "$deb" "$root"
doc=$root/usr/share/doc/anykey

# The copyright file's licence paragraph is LICENSE's text, word for word.
copyright=$doc/copyright
head -n1 "$copyright" | grep -q '^Format: .*copyright-format/1.0/$' || fail "copyright is not machine-readable"
# The stand-alone License paragraph (after a blank line), not the Files one.
terms_in_copyright=$(awk 'inside { print } /^License: Expat$/ && previous == "" { inside = 1 }
                          { previous = $0 }' "$copyright" | sed 's/^ //; s/^\.$//')
terms_in_licence=$(sed -n '/^Permission is hereby granted/,$p' "$licence")
[[ $terms_in_copyright == "$terms_in_licence" ]] || fail "copyright's licence text differs from $licence"
grep -q "^Copyright: $(sed -n 's/^Copyright (c) //p' "$licence")$" "$copyright" ||
  fail "copyright does not name the holder of $licence"

changelog_version=$(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog --file - --show-field Version)
[[ $changelog_version == "$version" ]] || fail "changelog's last entry is $changelog_version, not $version"
# Item for item, the upstream changelog's.
debian_items=$(gzip -dc "$doc/changelog.gz" | sed -n 's/^  \* //p')
# Those of the releases: what no release has yet is left out.
upstream_items=$(sed -n '/^## [0-9]/,$ s/^- //p' "$upstream_changelog")
[[ $debian_items == "$upstream_items" ]] ||
  fail "changelog items:"$'\n'"$debian_items"$'\n'"are not those of $upstream_changelog:"$'\n'"$upstream_items"

check_hardened "$root/usr/bin/anykey" || fail "the packaged program is not hardened"
answers_on_a_terminal "$root/usr/bin/anykey"
