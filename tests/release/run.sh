# Makes the release the other release checks read: scripts/release.sh run
# in a fresh clone of the commit under test, WORK_DIR/first, with
# SOURCE_DATE_EPOCH unset so that it takes the commit's time.
#
# The commit under test is the source tree as it stands: its tracked files
# with their changes, committed apart (git stash create, which touches
# neither the tree nor its branches), or HEAD itself when nothing changed.
# Files git does not track are not part of it.
# Usage: run.sh SOURCE_DIR WORK_DIR
source "$(dirname "$0")/lib.sh"
source_dir=$1
work_dir=$2
need git
git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1 ||
  skip "$source_dir is no git checkout; a release is made from a commit"

commit=$(git -C "$source_dir" -c user.name="anykey tests" -c user.email=tests@anykey.invalid \
  stash create)
[[ -n $commit ]] || commit=$(git -C "$source_dir" rev-parse HEAD)

rm -rf "$work_dir"
mkdir -p "$work_dir"
clone_commit "$source_dir" "$commit" "$work_dir/first"
echo "$commit" >"$work_dir/commit"
date +%s >"$work_dir/first.time"

if ! env -u SOURCE_DATE_EPOCH bash "$work_dir/first/scripts/release.sh" >"$work_dir/first.log" 2>&1; then
  cat "$work_dir/first.log" >&2
  fail "scripts/release.sh failed in $work_dir/first"
fi
cat "$work_dir/first.log"
