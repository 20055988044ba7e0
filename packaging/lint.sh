# What the packages must pass, for the packaging tests and for
# scripts/release.sh alike. Sourced; each function prints what it found to
# standard error and returns non-zero when the artifact does not pass.

# lintian --pedantic with info and experimental tags has nothing at all to
# say about the .deb. Tags go to standard output; standard error has only
# lintian's own notes (such as running as root).
lint_deb() {
  local deb=$1 tags status=0 notes
  notes=$(mktemp)
  tags=$(lintian --pedantic --display-info --display-experimental "$deb" 2>"$notes") || status=$?
  if [[ $status -ne 0 || -n $tags ]]; then
    echo "lintian --pedantic $deb (exit status $status):" >&2
    printf '%s\n' "$tags" >&2
    cat "$notes" >&2
    rm -f "$notes"
    return 1
  fi
  rm -f "$notes"
}

# rpmlint reports no error but no-signature (the package is not signed) and
# no warning beyond the ones the README's "Install and package" section
# gives reasons for.
readonly kRpmlintExplainedWarnings='^(non-coherent-filename|no-url-tag|no-manual-page-for-binary|manpage-not-compressed|invalid-license)$'
lint_rpm() {
  local rpm=$1 report unexplained
  report=$(rpmlint "$rpm" 2>&1) || true
  # Findings read "anykey.x86_64: E: tag details".
  unexplained=$(awk -v explained="$kRpmlintExplainedWarnings" '
    $2 == "E:" && $3 != "no-signature" { print; next }
    $2 == "W:" && $3 !~ explained { print }' <<<"$report")
  # The closing summary shows that rpmlint did read the package.
  if [[ -n $unexplained || $report != *' 1 packages and '* ]]; then
    echo "rpmlint $rpm:" >&2
    printf '%s\n' "$report" >&2
    return 1
  fi
}

# The program is built hardened: PIE, stack protector, fortified functions,
# full RELRO (hardening-check). hardening-check also wants the CET mark,
# which the linker gives only when every object carries it, the C library's
# start files included; where those lack it, the program's own code must
# still show -fcf-protection (ENDBR64 at its branch targets).
check_hardened() {
  local program=$1 report
  if ! report=$(hardening-check --nocfprotection "$program"); then
    echo "hardening-check:"$'\n'"$report" >&2
    return 1
  fi
  [[ $(uname -m) == x86_64 ]] || return 0
  hardening-check "$program" >/dev/null && return 0
  local start_files
  start_files=$(${CXX:-c++} -print-file-name=Scrt1.o)
  if [[ $(readelf --notes "$start_files") == *'x86 feature: IBT, SHSTK'* ]]; then
    echo "$program is not marked for CET although $start_files is:" >&2
    hardening-check "$program" >&2
    return 1
  fi
  if [[ $(objdump --disassemble "$program") != *endbr64* ]]; then
    echo "no ENDBR64 in $program: built without -fcf-protection" >&2
    return 1
  fi
}
