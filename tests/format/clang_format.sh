#!/usr/bin/env bash
# Fails when a C or C++ file that git tracks is not as clang-format, with
# the committed .clang-format, would write it, and names each such file.
# Skipped (exit 77, which CTest reports as skipped) where clang-format is
# not installed, or the source tree is no git checkout (a release's source
# tarball), and says which.
#
#   clang_format.sh SOURCE_DIR
set -euo pipefail
readonly kSkipped=77
source_dir=$1

command -v clang-format >/dev/null || {
  echo "SKIP: clang-format not installed" >&2
  exit "$kSkipped"
}
git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1 || {
  echo "SKIP: $source_dir is no git checkout: which files are tracked is unknown" >&2
  exit "$kSkipped"
}

cd "$source_dir"
mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
((${#files[@]})) || {
  echo "FAIL: git tracks no C or C++ file in $source_dir" >&2
  exit 1
}
drifted=()
for file in "${files[@]}"; do
  [[ -f $file ]] || continue  # deleted in the work tree, not yet committed
  clang-format --style=file --dry-run --Werror "$file" >/dev/null 2>&1 || drifted+=("$file")
done
version=$(clang-format --version)
if ((${#drifted[@]})); then
  echo "FAIL: ${#drifted[@]} of ${#files[@]} files differ from what $version writes;" \
    "clang-format -i each of:" >&2
  printf '  %s\n' "${drifted[@]}" >&2
  exit 1
fi
echo "${#files[@]} files as $version writes them"
