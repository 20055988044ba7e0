# scripts/release.sh installs nothing: with tools missing from the PATH
# (zip and lintian here) it stops before building anything, names each
# missing tool and the Debian package that has it, and never calls the
# package tools. apt-get, sudo and dpkg-query are stand-ins that record
# their calls; dpkg-query reports nothing installed, so an install step
# would go as far as apt-get.
# Usage: missing_tools.sh SOURCE_DIR WORK_DIR
source "$(dirname "$0")/lib.sh"
source_dir=$1
work_dir=$2
release_of "$work_dir"
need git

readonly kMissing=(zip lintian)
readonly kMissingPackages='lintian zip'  # sorted
readonly kRecorded=(apt-get apt sudo dpkg-query)

clone=$scratch/clone
clone_commit "$source_dir" "$(cat "$work_dir/commit")" "$clone"
bin=$scratch/bin
mkdir -p "$bin"
for directory in /usr/local/bin /usr/bin /bin; do
  for tool in "$directory"/*; do
    [[ -x $tool && ! -e $bin/${tool##*/} ]] && ln -s "$tool" "$bin/${tool##*/}"
  done
done
rm -f "${kMissing[@]/#/$bin/}" "${kRecorded[@]/#/$bin/}"
calls=$scratch/calls
for tool in "${kRecorded[@]}"; do
  printf '#!/bin/bash\necho "%s $*" >>%q\n' "$tool" "$calls" >"$bin/$tool"
  chmod +x "$bin/$tool"
done

status=0
output=$(PATH=$bin bash "$clone/scripts/release.sh" 2>&1) || status=$?
((status != 0)) || fail "release.sh went ahead without ${kMissing[*]}"
[[ ! -e $calls ]] || fail "release.sh called package tools:"$'\n'"$(cat "$calls")"
[[ ! -e $clone/dist ]] || fail "release.sh built before it found the tools missing: $(ls "$clone/dist")"
missing_line=$(grep 'missing tools:' <<<"$output") || fail "release.sh did not say what is missing: $output"
for tool in "${kMissing[@]}"; do
  [[ " ${missing_line#*missing tools: } " == *" $tool "* ]] || fail "'$tool' not named: $missing_line"
done
packages=$(sed -n 's/.*apt-get install //p' <<<"$output" | tr ' ' '\n' | sort | xargs)
[[ $packages == "$kMissingPackages" ]] ||
  fail "packages named: '$packages', expected '$kMissingPackages': $output"
grep -q 'scripts/install-packages.sh' <<<"$output" || fail "no pointer to install-packages.sh: $output"
echo "ok: $missing_line"
