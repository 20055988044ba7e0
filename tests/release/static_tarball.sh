# The static tarball: anykey-VERSION-linux-x86_64-static.tar.gz holds one
# folder of that name with the program, the manual page and the licence,
# owned by root, stamped with the release's time. The program is linked
# statically for x86_64 (no program interpreter, no shared libraries),
# stripped, and answers a key on a pseudo-terminal. The README's lines
# install it on a system that has none of /usr/local's folders.
# Usage: static_tarball.sh WORK_DIR
source "$(dirname "$0")/lib.sh"
release_of "$1"
need tar readelf file script timeout

name=anykey-$version-linux-x86_64-static
tarball=$dist/$name.tar.gz
# Columns: mode owner/group size date time path.
listing=$(TZ=UTC tar --list --verbose --numeric-owner --full-time --gzip --file="$tarball") ||
  fail "tar cannot read $tarball"
stamp=$(TZ=UTC date --date="@$epoch" '+%Y-%m-%d %H:%M:%S')
entries=$(awk '{ print $1, $2, $4 " " $5, $6 }' <<<"$listing")
expected="drwxr-xr-x 0/0 $stamp $name/
-rw-r--r-- 0/0 $stamp $name/LICENSE
-rwxr-xr-x 0/0 $stamp $name/anykey
-rw-r--r-- 0/0 $stamp $name/anykey.1"
[[ $entries == "$expected" ]] || fail "$tarball holds:"$'\n'"$entries"$'\n'"expected:"$'\n'"$expected"

tar -xzf "$tarball" -C "$scratch"
program=$scratch/$name/anykey
cmp -s "$scratch/$name/anykey.1" "$clone/man/anykey.1" || fail "anykey.1 is not man/anykey.1"
cmp -s "$scratch/$name/LICENSE" "$clone/LICENSE" || fail "LICENSE is not LICENSE"

headers=$(readelf --program-headers --dynamic "$program") || fail "$program is no ELF file"
! grep -q 'INTERP' <<<"$headers" || fail "$program asks for a program interpreter"
! grep -q '(NEEDED)' <<<"$headers" || fail "$program needs shared libraries:"$'\n'"$headers"
kind=$(file --brief "$program")
[[ $kind == *'x86-64'* && $kind == *', stripped'* ]] || fail "$program is no stripped x86-64 program: $kind"
answers_on_a_terminal "$program"

# The README's lines for it, from its tar -xzf on, run as a user runs them
# beside the download, into an empty root: each path under /usr/local goes
# under the root instead. They must install the program and the page and
# nothing else, whatever folders the system lacks.
readme_lines=$(awk '/^ +tar -xzf anykey-.*-static\.tar\.gz$/ { inside = 1 }
  inside && /^$/ { exit }
  inside { sub(/^ +/, ""); print }' "$clone/README.md")
[[ -n $readme_lines ]] || fail "README.md has no lines that unpack the static tarball"
outside=$(grep -oE "(^| )/[^ ]*" <<<"$readme_lines" | grep -v '^ */usr/local/' || true)
[[ -z $outside ]] || fail "README.md's install lines reach outside /usr/local: $outside"
download=$scratch/download
root=$scratch/root
mkdir -p "$download" "$root"
cp "$tarball" "$download/"
(cd "$download" && bash -euo pipefail -c "${readme_lines//\/usr\/local\//$root/usr/local/}") ||
  fail "README.md's install lines failed into an empty root:"$'\n'"$readme_lines"
installed=$(cd "$root" && find . -type f -printf '%m %p\n' | LC_ALL=C sort)
[[ $installed == "644 ./usr/local/share/man/man1/anykey.1"$'\n'"755 ./usr/local/bin/anykey" ]] ||
  fail "README.md's install lines installed:"$'\n'"$installed"
cmp -s "$root/usr/local/bin/anykey" "$program" || fail "the installed anykey is not the tarball's"
cmp -s "$root/usr/local/share/man/man1/anykey.1" "$clone/man/anykey.1" ||
  fail "the installed anykey.1 is not man/anykey.1"
echo "ok: the static tarball's layout, its program on a pseudo-terminal, the README's install lines"
