# The packages' changelogs come from an upstream CHANGELOG.md: each entry,
# newest first, in Debian's and in RPM's format, with the day of the week
# computed (a leap day, a January, a March), items and their continued
# lines as written, semicolons and brackets included, and everything that is
# no entry left out, what no release has yet too. dpkg-parsechangelog reads the Debian one back. A
# heading that looks like an entry but is not one stops the build.
# Usage: changelog.sh DATA_DIR
source "$(dirname "$0")/lib.sh"
data=$1
convert=$(dirname "$0")/changelog_convert.cmake
need cmake dpkg-parsechangelog

for format in debian rpm; do
  cmake -DCHANGELOG="$data/CHANGELOG.md" -DFORMAT=$format -DOUTPUT="$scratch/$format" \
    -P "$convert" || fail "converting to $format"
  diff -u "$data/changelog.$format" "$scratch/$format" || fail "the $format changelog differs"
done

parsed=$(dpkg-parsechangelog --file "$scratch/debian" --all --format rfc822 --show-field Version | xargs)
[[ $parsed == "2.1.0 2.0.0 1.0.0" ]] || fail "dpkg-parsechangelog reads versions: $parsed"

# Entry headings of a wrong form, each alone in a changelog.
bad_headings=('## 1.0.0 (2023-03-05)' '## 1.0.0 - 5 March 2023' '## v1.0.0 - 2023-03-05')
for heading in "${bad_headings[@]}"; do
  printf '%s\n\n- An item.\n' "$heading" >"$scratch/bad.md"
  if output=$(cmake -DCHANGELOG="$scratch/bad.md" -DFORMAT=debian -DOUTPUT="$scratch/bad" \
    -P "$convert" 2>&1); then
    fail "'$heading' was taken: $(cat "$scratch/bad")"
  fi
  # CMake breaks the message into indented lines.
  output=$(tr -s ' \n' '  ' <<<"$output")
  [[ $output == *"is not '## VERSION - YYYY-MM-DD'"* ]] || fail "'$heading': $output"
done
# What no release has yet stands above every release.
printf '## 1.0.0 - 2023-03-05\n\n- An item.\n\n## Unreleased\n\n- Later.\n' >"$scratch/late.md"
cmake -DCHANGELOG="$scratch/late.md" -DFORMAT=debian -DOUTPUT="$scratch/late" -P "$convert" \
  >/dev/null 2>&1 && fail "'## Unreleased' below an entry was taken"
printf '# Changelog\n\nNothing yet.\n' >"$scratch/empty.md"
cmake -DCHANGELOG="$scratch/empty.md" -DFORMAT=rpm -DOUTPUT="$scratch/empty" -P "$convert" \
  >/dev/null 2>&1 && fail "a changelog without entries was taken"
echo "ok: both formats, dpkg-parsechangelog, ${#bad_headings[@]} wrong headings, a late Unreleased and no entries refused"
