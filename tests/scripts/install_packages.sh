#!/usr/bin/env bash
# scripts/install-packages.sh on a Debian whose package lists lack some of
# the packages (forky has no wine): with stand-ins for dpkg, dpkg-query,
# apt-cache and apt-get, where nothing is installed yet and apt-get fails
# as apt does when asked for a package without a candidate. The script
# must install every other package, name each one it left out, and
# succeed; its dry run must estimate for the others alone.
# Usage: install_packages.sh SOURCE_DIR
source "$(dirname "$0")/../posix/package/lib.sh"
source_dir=$1

# The packages the stand-in lists do not have.
readonly kNotInTheLists=(wine wine64)

tree=$scratch/tree
bin=$scratch/bin
mkdir -p "$tree/scripts" "$bin"
cp "$source_dir/scripts/install-packages.sh" "$tree/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/install-zig.sh"
# Each stand-in logs its arguments to $LOG, one call a line.
stand_in() {
  printf '#!/bin/bash\necho "%s $*" >>"$LOG"\n%s\n' "$1" "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
missing_pattern="^($(IFS='|'; echo "${kNotInTheLists[*]}"))(:.*)?\$"
stand_in dpkg-query 'exit 1'
stand_in dpkg 'case $1 in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) printf "arm64\ni386\n" ;;
esac'
stand_in sudo 'exec "$@"'
stand_in npm 'exit 0'
stand_in apt-cache "
package=\${*: -1}
[[ \$package =~ $missing_pattern ]] && exit 0
printf '%s:\n  Installed: (none)\n  Candidate: 1.0\n' \"\$package\""
stand_in apt-get "
for package in \"\$@\"; do
  if [[ \$package =~ $missing_pattern ]]; then
    echo \"E: Package '\$package' has no installation candidate\" >&2
    exit 100
  fi
done
exit 0"

for mode in install dry-run; do
  log=$scratch/$mode.log
  : >"$log"
  options=()
  [[ $mode == install ]] || options=(--dry-run)
  status=0
  LOG=$log PATH=$bin:$PATH bash "$tree/scripts/install-packages.sh" "${options[@]}" \
    >"$scratch/out" 2>"$scratch/err" || status=$?
  [[ $status -eq 0 ]] ||
    fail "$mode: install-packages.sh exited with $status:"$'\n'"$(cat "$scratch/out" "$scratch/err")"
  for package in "${kNotInTheLists[@]}"; do
    grep -q "^install-packages.sh: $package: .*left out" "$scratch/err" ||
      fail "$mode: $package is not named as left out:"$'\n'"$(cat "$scratch/err")"
  done
  installs=$(grep '^apt-get .*install' "$log" || true)
  [[ -n $installs ]] || fail "$mode: apt-get was never asked to install:"$'\n'"$(cat "$log")"
  grep -q ' cmake ' <<<"$installs " || fail "$mode: apt-get was not asked for cmake:"$'\n'"$installs"
  echo "ok: install-packages.sh ($mode) leaves out ${kNotInTheLists[*]} and installs the rest"
done
