# cmake --install puts the program and its gzipped manual page under the
# prefix in the GNU layout, and nothing else.
# Usage: install.sh BUILD_DIR PAGE_SOURCE
source "$(dirname "$0")/lib.sh"
build_dir=$1
page_source=$2
need cmake gzip

prefix=$scratch/prefix
cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  fail "cmake --install: $(cat "$scratch/install.log")"

installed=$(cd "$prefix" && find . ! -type d | sort)
expected=$'./bin/anykey\n./share/man/man1/anykey.1.gz'
[[ $installed == "$expected" ]] || fail "installed files:"$'\n'"$installed"

[[ -x $prefix/bin/anykey ]] || fail "bin/anykey is not executable"
gzip -dc "$prefix/share/man/man1/anykey.1.gz" | cmp -s - "$page_source" ||
  fail "the installed manual page is not man/anykey.1"
