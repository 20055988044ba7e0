# What the packages must pass, for the packaging tests and for
# scripts/release.sh alike. Sourced; each function prints what it found to
# standard error and returns non-zero when the artifact does not pass.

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
  lintian_passes '^$' "$1"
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

# The .rpm passes rpmlint with no warning beyond the ones HACKING.md's
# "What the linters say" gives reasons for.
readonly kRpmlintExplainedWarnings='^(non-coherent-filename|no-url-tag|no-manual-page-for-binary|manpage-not-compressed|invalid-license)$'
lint_rpm() {
  rpmlint_passes "$kRpmlintExplainedWarnings" "$1"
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
