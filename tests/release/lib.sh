# Shared by the release checks, on top of the packaging checks' own
# (fail, need, scratch, answers_on_a_terminal). run.sh makes the release
# they check: WORK_DIR/first is a clone of the commit under test, and
# WORK_DIR/first/dist what scripts/release.sh wrote there.
source "$(dirname "${BASH_SOURCE[0]}")/../posix/package/lib.sh"

skip() {
  echo "SKIP: $*" >&2
  exit "$kSkipped"
}

# release_of WORK_DIR: sets clone, dist, version and epoch (the release's
# SOURCE_DATE_EPOCH, its commit's time) for the release run.sh made.
release_of() {
  clone=$1/first
  dist=$clone/dist
  [[ -s $dist/SHA256SUMS ]] || skip "no release in $dist (release.run skipped)"
  version=$(sed -n 's/^project(anykey VERSION \([0-9][0-9.]*\).*/\1/p' "$clone/CMakeLists.txt")
  epoch=$(git -C "$clone" log -1 --format=%ct)
}

# clone_commit SOURCE_DIR COMMIT DIRECTORY: a clone of COMMIT, sharing the
# source's objects (a stash commit is in no branch, so no clone fetches it).
#
# A commit whose CHANGELOG.md begins with "## Unreleased" is no release, and
# scripts/release.sh refuses it. The clone then releases what the commit
# would be, as the release itself does: that heading becomes "## VERSION -
# DATE" (the project's version, the commit's day), committed on top with
# the commit's own time and a fixed author, so that every clone of one
# commit makes the same one.
clone_commit() {
  git clone --quiet --shared --no-checkout "$1" "$3"
  git -C "$3" -c advice.detachedHead=false checkout --quiet --detach "$2"
  [[ $(sed -n 's/^## //p' "$3/CHANGELOG.md" | head -1) == Unreleased ]] || return 0
  local version time
  version=$(sed -n 's/^project(anykey VERSION \([0-9][0-9.]*\).*/\1/p' "$3/CMakeLists.txt")
  time=$(git -C "$3" log -1 --format=%cI)
  sed -i "0,/^## Unreleased\$/s//## $version - $(TZ=UTC date --date="$time" +%Y-%m-%d)/" \
    "$3/CHANGELOG.md"
  echo "the changelog begins with Unreleased: released as $version in $3" >&2
  GIT_AUTHOR_DATE=$time GIT_COMMITTER_DATE=$time git -C "$3" -c user.name="anykey tests" \
    -c user.email=tests@anykey.invalid commit --quiet --no-verify -m "Release $version" CHANGELOG.md
}

# check_zip ZIP NAME...: ZIP holds exactly the files NAME... in that order
# (sorted), no folder entries, each Deflate-compressed, without extra fields
# (no Unix times or owners), stamped with the release's time. Zip keeps
# local time in steps of two seconds, rounded up.
check_zip() {
  local zip=$1
  shift
  unzip -tq "$zip" >/dev/null || fail "$zip does not test good: $(unzip -tq "$zip" 2>&1)"
  local names expected
  names=$(zipinfo -1 "$zip")
  expected=$(printf '%s\n' "$@")
  [[ $names == "$expected" ]] || fail "$zip holds:"$'\n'"$names"$'\n'"expected:"$'\n'"$expected"
  local stamp methods extra_fields
  stamp=$(TZ=UTC date --date="@$(((epoch + 1) / 2 * 2))" +%Y%m%d.%H%M%S)
  # zipinfo -T -s: mode version system size type method time name
  methods=$(TZ=UTC zipinfo -T -s "$zip" | sed '1,2d;$d' |
    awk -v stamp="$stamp" '$6 !~ /^def/ || $7 != stamp { print $6, $7, $8 }')
  [[ -z $methods ]] || fail "$zip: entries not Deflate or not stamped $stamp:"$'\n'"$methods"
  extra_fields=$(zipinfo -v "$zip" | grep 'length of extra field:' | grep -v ' 0 bytes$' || true)
  [[ -z $extra_fields ]] || fail "$zip has extra fields:"$'\n'"$extra_fields"
}

# check_dos_text FILE: every line of FILE ends in CR LF, the last one too,
# and holds printable 7-bit ASCII only, at most 79 columns of it (a line of
# 80 on an 80-column screen would leave a blank line behind it).
readonly kDosColumns=79
check_dos_text() {
  local file=$1 bad
  [[ -s $file ]] || fail "$file is empty"
  [[ $(tail -c 2 "$file" | od -An -tx1 | xargs) == '0d 0a' ]] || fail "$file does not end in CR LF"
  bad=$(LC_ALL=C awk -v most=$kDosColumns '
    !/\r$/ { print FNR ": no CR before the LF"; next }
    { line = substr($0, 1, length($0) - 1) }
    line ~ /[^ -~]/ { print FNR ": not printable ASCII: " line }
    length(line) > most { print FNR ": " length(line) " columns" }' "$file" | head -5)
  [[ -z $bad ]] || fail "$file is no DOS text:"$'\n'"$bad"
}

# manual_as_man_shows PAGE: the manual page as man-db prints it for an
# 80-column screen, bold and underlining taken out, in the C locale and
# without the user's man options, with the 78 columns of text (and title)
# that scripts/release.sh formats for a DOS screen. man-db 2.11 leaves those
# 78 of 80 by itself; 2.13 fills 79, so they are asked for.
manual_as_man_shows() {
  env -u MANOPT -u MAN_KEEP_FORMATTING -u GROFF_SGR -u MANPAGER -u PAGER \
    LC_ALL=C MANWIDTH=80 MANROFFOPT='-rLL=78n -rLT=78n' man --local-file "$1" 2>/dev/null |
    col -bx
}

# unzip_to ZIP DIRECTORY: ZIP's files under DIRECTORY, made afresh.
unzip_to() {
  rm -rf "$2"
  mkdir -p "$2"
  unzip -q "$1" -d "$2" || fail "unzip $1"
}
