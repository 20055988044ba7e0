#!/usr/bin/env bash
# Configures and builds the program with an objcopy that does not exist, as
# on a system without binutils: the build must not need it.
# Usage: builds_without_objcopy.sh SOURCE_DIR CXX_COMPILER
set -euo pipefail

source_dir=$1
compiler=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/anykey-objcopy.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake -S "$source_dir" -B "$scratch" -DANYKEY_HOST=posix -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_OBJCOPY="$scratch/no-such-objcopy" >"$scratch/configure.log" 2>&1 ||
  fail "configure: $(cat "$scratch/configure.log")"
cmake --build "$scratch" --target anykey >"$scratch/build.log" 2>&1 ||
  fail "build: $(tail -20 "$scratch/build.log")"
[[ -x $scratch/anykey ]] || fail "no program was built"
