# The manual page formats without a single warning, through groff and
# through man-db, has a NAME line that whatis and apropos can index, names
# the project's version, and stays short enough to read through.
# Usage: manual_page.sh PAGE VERSION
source "$(dirname "$0")/lib.sh"
page=$1
version=$2
need groff man lexgrog

warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff exited with $?: $warnings"
[[ -z $warnings ]] || fail "groff: $warnings"

# man-db runs its own preprocessors and breaks lines at its own width; a
# narrow terminal is where long unbreakable words show up.
for width in 80 50; do
  warnings=$(MANWIDTH=$width man --warnings=all -l "$page" 2>&1 >/dev/null) ||
    fail "man at width $width exited with $?: $warnings"
  [[ -z $warnings ]] || fail "man at width $width: $warnings"
done

whatis_entry=$(lexgrog "$page") || fail "lexgrog finds no NAME section: $whatis_entry"
[[ $whatis_entry == *'"anykey - '* ]] || fail "whatis entry: $whatis_entry"

header=$(grep -m1 '^\.TH ' "$page")
[[ $header == *"\"anykey $version\""* ]] || fail "header does not name version $version: $header"

# A user reads the page through in two screens' worth of lines at 80
# columns; what only a maintainer needs goes to HACKING.md or beside the
# code, so a page that grows past this has taken in what is not the user's.
readonly kMostLinesAt80Columns=160
lines=$(env -u MANOPT -u MANROFFOPT LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l)
((lines <= kMostLinesAt80Columns)) ||
  fail "the page is $lines lines at 80 columns, more than $kMostLinesAt80Columns"
