# The FreeDOS package: ANYKEY.ZIP, a package name of at most eight
# characters, holds the LSM record, the program, its manual and licence as
# DOS text and the source, under 8.3 names only, Deflate-compressed. The
# LSM runs from Begin3 to End with the fields FreeDOS lists, their values
# the project's. The manual is the manual page as man shows it, the source
# archive the same files as the source tarball.
# Usage: freedos_zip.sh WORK_DIR
source "$(dirname "$0")/lib.sh"
release_of "$1"
need unzip zipinfo man col

zip=$dist/ANYKEY.ZIP
check_zip "$zip" APPINFO/ANYKEY.LSM BIN/ANYKEY.COM DOC/ANYKEY/ANYKEY.TXT DOC/ANYKEY/LICENSE.TXT \
  SOURCE/ANYKEY/SOURCES.ZIP
# Every part of every name: eight characters at most, then at most a dot
# and three, in capitals, of the characters DOS allows.
readonly k8Dot3='^[A-Z0-9_!#$%&@^~-]{1,8}(\.[A-Z0-9_!#$%&@^~-]{1,3})?$'
not_8_3=$(zipinfo -1 "$zip" | tr / '\n' | sort -u | grep -Ev "$k8Dot3" || true)
[[ -z $not_8_3 ]] || fail "not 8.3 names: $not_8_3"
[[ ${zip##*/} =~ $k8Dot3 ]] || fail "the package's own name ${zip##*/} is not 8.3"

package=$scratch/package
unzip_to "$zip" "$package"
for text in APPINFO/ANYKEY.LSM DOC/ANYKEY/ANYKEY.TXT DOC/ANYKEY/LICENSE.TXT; do
  check_dos_text "$package/$text"
done

cmp -s "$package/BIN/ANYKEY.COM" "$dist/ANYKEY.COM" || fail "BIN/ANYKEY.COM is not the released ANYKEY.COM"
tr -d '\r' <"$package/DOC/ANYKEY/LICENSE.TXT" | cmp -s - "$clone/LICENSE" ||
  fail "DOC/ANYKEY/LICENSE.TXT is not LICENSE"
manual_as_man_shows "$clone/man/anykey.1" >"$scratch/manual"
tr -d '\r' <"$package/DOC/ANYKEY/ANYKEY.TXT" | diff -u "$scratch/manual" - ||
  fail "DOC/ANYKEY/ANYKEY.TXT is not the manual page as man shows it"

# --- the LSM record ------------------------------------------------------
lsm=$(tr -d '\r' <"$package/APPINFO/ANYKEY.LSM")
[[ $(head -n1 <<<"$lsm") == Begin3 && $(tail -n1 <<<"$lsm") == End ]] ||
  fail "the LSM does not run from Begin3 to End:"$'\n'"$lsm"
# field NAME: the field's value, its continued lines (indented) joined on.
field() {
  awk -v name="$1" '
    $0 ~ "^" name ":" { sub("^" name ": *", ""); value = $0; inside = 1; next }
    inside && /^[ \t]/ { sub(/^[ \t]+/, ""); value = value " " $0; next }
    { inside = 0 }
    END { print value }' <<<"$lsm"
}
description=$(sed -n 's/^ *DESCRIPTION "\(.*\)"$/\1/p' "$clone/CMakeLists.txt")
authors=$(sed -n 's/^Copyright (c) [0-9]* //p' "$clone/LICENSE")
# field | expected value (empty: any value but none)
fields=(
  "Title|anykey"
  "Version|$version"
  "Entered-date|$(TZ=UTC date --date="@$epoch" +%Y-%m-%d)"
  "Description|$description"
  "Author|$authors"
  "Primary-site|"
  "Copying-policy|MIT"
)
for entry in "${fields[@]}"; do
  name=${entry%%|*} expected=${entry#*|}
  value=$(field "$name")
  [[ -n $value ]] || fail "the LSM has no $name"
  [[ -z $expected || $value == "$expected" ]] || fail "LSM $name: '$value', expected '$expected'"
done
[[ -n $description && -n $authors ]] || fail "no description in CMakeLists.txt or holder in LICENSE"

# --- the source ----------------------------------------------------------
unzip_to "$package/SOURCE/ANYKEY/SOURCES.ZIP" "$scratch/from-zip"
mkdir -p "$scratch/from-tarball"
tar -xzf "$dist/anykey-$version.tar.gz" -C "$scratch/from-tarball"
diff -r "$scratch/from-tarball" "$scratch/from-zip" >"$scratch/source.diff" ||
  fail "SOURCES.ZIP and the source tarball differ:"$'\n'"$(head -20 "$scratch/source.diff")"
echo "ok: ANYKEY.ZIP layout, 8.3 names, DOS texts, LSM fields, the manual and the source"
