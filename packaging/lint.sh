# What the packages must pass, for the packaging tests and for
# scripts/release.sh alike. Sourced; each function prints what it found to
# standard error and returns non-zero when the artifact does not pass.

# --- the findings that stay -------------------------------------------------
# Every linter finding that the packages keep, and why, one row each:
#   LINTER SUBJECT TAG FROM BEFORE | why
# SUBJECT is what is linted: "package" (the release's .deb or .rpm, from
# cpack) or "example" (what the examples in packaging/debian and
# packaging/fedora build, which keep the package's findings too). FROM and BEFORE bound the versions of the linter
# that emit the tag: from FROM on, and before BEFORE; "-" for no bound. The
# lintian versions are Debian's: 2.116 in Debian 12, 2.122 in Debian 13,
# 2.143 in forky. Any other finding fails, and so do the .deb's findings:
# it has none.
readonly kExplainedFindings=(
  "rpmlint package non-coherent-filename - - | the file is anykey-VERSION.ARCH.rpm, named by the project's version alone like every other release artefact; rpmlint wants the RPM release in it too (-1)"
  "rpmlint package no-url-tag - - | the project has no public home page yet (ANYKEY_HOMEPAGE)"
  "rpmlint package invalid-license - - | Debian's rpmlint comes without a list of valid licences, so it reports every one; MIT is the SPDX name"
  "rpmlint package manpage-not-compressed - - | rpmlint's built-in default wants bzip2; the page is gzipped, as rpm's own brp-compress does it"
  "rpmlint package no-manual-page-for-binary - - | rpmlint 2.4 compares the program's name with the manual sections it found (1), not with the pages, so it reports every program; the page is /usr/share/man/man1/anykey.1.gz"
  "lintian example initial-upload-closes-no-bugs - - | an example is no upload to Debian, so there is no ITP bug to close"
  "lintian example no-homepage-field - - | no home page yet"
  "lintian example debian-watch-file-is-missing - - | no download address yet, for debian/watch to watch"
  "lintian example upstream-metadata-file-is-missing - - | no home page or repository address yet, for debian/upstream/metadata"
  "lintian example newer-standards-version - 2.122 | Standards-Version is the newest policy that Debian 13's lintian knows (4.7.2); Debian 12's knows up to 4.6.2 and asks for it"
  "lintian example out-of-date-standards-version 2.143 - | forky's lintian knows policy 4.7.4, and with it Debian 13's would report newer-standards-version"
  "lintian example package-uses-old-debhelper-compat-version 2.143 - | Debian 12's debhelper goes up to compat 13, and the example builds on Debian 12 too"
  "lintian example redundant-priority-optional-field 2.143 - | older lintians want the Priority field that forky's calls redundant"
  "lintian example redundant-rules-requires-root-no-field 2.143 - | older lintians want Rules-Requires-Root stated (silent-on-rules-requiring-root) where forky's calls it redundant"
  "rpmlint example invalid-url - - | Source0 is a file name, not a download address, until there is one"
  "rpmlint example no-group-tag - - | Debian's rpmlint asks for Group, which Fedora's guidelines drop"
  "rpmlint example no-packager-tag - - | Debian's rpmlint asks for Packager, which Fedora's guidelines leave to the build system"
  "rpmlint example no-buildroot-tag - - | Debian's rpmlint asks for BuildRoot, which rpm sets itself"
  "rpmlint example unstripped-binary-or-object - - | Debian 12's rpm strips debugging information only; a Fedora build root, and Debian 13's rpm, move the symbols into a -debuginfo package too"
  "rpmlint example no-%check-section 2.5 - | the recipe builds the program alone, as the Debian example does: the tests need GoogleTest, libvterm, pseudo-terminals and QEMU, which are no part of a package build"
)

# linter_version LINTER: the installed linter's version.
linter_version() {
  case $1 in
    lintian) lintian --version | sed -n 's/^Lintian v//p' ;;
    rpmlint) rpmlint --version | sed -n '1s/^[^0-9]*\([0-9][0-9.]*\).*/\1/p' ;;
  esac
}

# explained LINTER SUBJECT: an extended regular expression matching the
# tags that the table above explains for SUBJECT and this LINTER's version
# (one that matches nothing when it explains none).
explained() {
  local linter=$1 subject=$2 version row tags=()
  version=$(linter_version "$linter")
  for row in "${kExplainedFindings[@]}"; do
    local row_linter row_subject tag from before
    read -r row_linter row_subject tag from before _ <<<"$row"
    [[ $row_linter == "$linter" && $row_subject == "$subject" ]] || continue
    [[ $from == - ]] || dpkg --compare-versions "$version" ge "$from" || continue
    [[ $before == - ]] || dpkg --compare-versions "$version" lt "$before" || continue
    tags+=("$tag")
  done
  ((${#tags[@]})) || tags=('')
  local IFS='|'
  echo "^(${tags[*]})\$"
}

# lintian_passes EXPLAINED FILE: lintian --pedantic with info and
# experimental tags has nothing to say about FILE (a .deb, or a .changes
# with all it lists) but tags that the extended regular expression
# EXPLAINED matches. Tags go to standard output, as "W: package: tag
# details"; standard error has only lintian's own notes (such as running as
# root).
lintian_passes() {
  local explained=$1 file=$2 tags status=0 notes unexplained
  notes=$(mktemp)
  tags=$(lintian --pedantic --display-info --display-experimental "$file" 2>"$notes") || status=$?
  unexplained=$(sed -E 's/^[A-Z]: [^:]+: ([^ ]+).*/\1/' <<<"$tags" | grep -Ev "$explained" || true)
  if [[ $status -ne 0 || -n $unexplained ]]; then
    echo "lintian --pedantic $file (exit status $status):" >&2
    printf '%s\n' "$tags" >&2
    cat "$notes" >&2
    rm -f "$notes"
    return 1
  fi
  rm -f "$notes"
}

# The .deb: lintian has nothing at all to say.
lint_deb() {
  lintian_passes "$(explained lintian package)" "$1"
}

# rpmlint_passes EXPLAINED FILE...: rpmlint reports no error but
# no-signature (the packages are not signed) and no warning or error whose
# tag the extended regular expression EXPLAINED does not match, and its
# closing summary shows that it read the packages and RPM build recipes given
# (rpmlint tells a recipe from a package by its file name's suffix).
rpmlint_passes() {
  local explained=$1 report unexplained packages=0 recipes=0 file
  shift
  for file in "$@"; do
    if [[ $file == *.spec ]]; then recipes=$((recipes + 1)); else packages=$((packages + 1)); fi
  done
  local summary=" $packages packages and $recipes specfiles checked;"
  report=$(rpmlint "$@" 2>&1) || true
  # Findings read "anykey.x86_64: E: tag details".
  unexplained=$(awk -v explained="$explained" '
    $2 == "E:" && $3 != "no-signature" && $3 !~ explained { print; next }
    $2 == "W:" && $3 !~ explained { print }' <<<"$report")
  if [[ -n $unexplained || $report != *"$summary"* ]]; then
    echo "rpmlint $*:" >&2
    printf '%s\n' "$report" >&2
    return 1
  fi
}

# The .rpm passes rpmlint with no warning but those explained above.
lint_rpm() {
  rpmlint_passes "$(explained rpmlint package)" "$1"
}

# The program is built hardened: PIE, stack protector, fortified functions,
# full RELRO (hardening-check). hardening-check also wants the CET mark,
# which the linker gives only when every object carries it, the C library's
# start files included; where those lack it, the program's own code must
# still show -fcf-protection (ENDBR64 at its branch targets). From
# devscripts 2.25 on it wants AArch64's branch protection mark (BTI, PAC)
# too, of every program: one for another processor has no such mark to
# carry, so there it is not asked for.
check_hardened() {
  local program=$1 report options=() usage
  usage=$(hardening-check --help 2>&1 || true)
  if [[ $usage == *--nobranchprotection* &&
    $(readelf --file-header "$program") != *'Machine:'*AArch64* ]]; then
    options+=(--nobranchprotection)
  fi
  if ! report=$(hardening-check "${options[@]}" --nocfprotection "$program"); then
    echo "hardening-check:"$'\n'"$report" >&2
    return 1
  fi
  [[ $(uname -m) == x86_64 ]] || return 0
  hardening-check "${options[@]}" "$program" >/dev/null && return 0
  local start_files
  start_files=$(${CXX:-c++} -print-file-name=Scrt1.o)
  if [[ $(readelf --notes "$start_files") == *'x86 feature: IBT, SHSTK'* ]]; then
    echo "$program is not marked for CET although $start_files is:" >&2
    hardening-check "${options[@]}" "$program" >&2
    return 1
  fi
  if [[ $(objdump --disassemble "$program") != *endbr64* ]]; then
    echo "no ENDBR64 in $program: built without -fcf-protection" >&2
    return 1
  fi
}
