#!/usr/bin/env bash
# scripts/release.sh --version over small fixture trees: a release is the
# version of CMakeLists.txt's project(), and CHANGELOG.md's newest entry must
# be that version with its date, newer than every entry below it; a
# changelog that begins with "## Unreleased" is refused. Each case is the
# project's version, the changelog's headings, and what release.sh must
# print: the version, or a piece of its refusal.
# Usage: version_check.sh SOURCE_DIR
source "$(dirname "$0")/lib.sh"
source_dir=$1

# version|headings, ';' between them|expected output (the version, or
# "refused: TEXT" for a refusal that says TEXT)
readonly kCases=(
  "1.1.0|1.1.0 - 2027-01-04;1.0.0 - 2026-12-22|1.1.0"
  "1.0.0|1.0.0 - 2026-12-22|1.0.0"
  "1.10.0|1.10.0 - 2027-03-01;1.9.2 - 2027-02-01|1.10.0"
  "1.1.0|Unreleased;1.0.0 - 2026-12-22|refused: begins with '## Unreleased'"
  "1.1.0|1.0.0 - 2026-12-22|refused: newest entry is 1.0.0, CMakeLists.txt's version 1.1.0"
  "1.0.0|1.0.0 - 2027-01-04;1.0.0 - 2026-12-22|refused: 1.0.0 is not newer than"
  "1.1.0|1.1.0 - 2027-01-04;1.2.0 - 2026-12-22|refused: 1.1.0 is not newer than"
  "1.9.0|1.9.0 - 2027-01-04;1.10.0 - 2026-12-22|refused: 1.9.0 is not newer than"
  "1.1.0|1.1.0 (2027-01-04);1.0.0 - 2026-12-22|refused: not '## 1.1.0 - YYYY-MM-DD'"
)

failures=()
for entry in "${kCases[@]}"; do
  IFS='|' read -r version headings expected <<<"$entry"
  tree=$scratch/tree
  rm -rf "$tree"
  mkdir -p "$tree/scripts" "$tree/packaging"
  cp "$source_dir/scripts/release.sh" "$tree/scripts/"
  cp "$source_dir/packaging/lint.sh" "$tree/packaging/"
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(anykey VERSION %s LANGUAGES CXX)\n' \
    "$version" >"$tree/CMakeLists.txt"
  {
    echo "# Changelog"
    IFS=';' read -ra entries <<<"$headings"
    for heading in "${entries[@]}"; do printf '\n## %s\n\n- A change.\n' "$heading"; done
  } >"$tree/CHANGELOG.md"
  status=0
  output=$(bash "$tree/scripts/release.sh" --version 2>&1) || status=$?
  if [[ $expected == refused:* ]]; then
    [[ $status -ne 0 && $output == *"${expected#refused: }"* ]] ||
      failures+=("$version with [$headings]: exit $status, '$output'; want a refusal saying '${expected#refused: }'")
  else
    [[ $status -eq 0 && $output == "$expected" ]] ||
      failures+=("$version with [$headings]: exit $status, '$output'; want '$expected'")
  fi
done
((${#failures[@]} == 0)) || fail "release.sh --version:"$'\n'"$(printf '  %s\n' "${failures[@]}")"
echo "ok: release.sh --version takes each good changelog and refuses each bad one"
