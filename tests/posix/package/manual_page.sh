# The manual page formats without a single warning, through groff and
# through man-db, has a NAME line that whatis and apropos can index, and
# names the project's version.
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
