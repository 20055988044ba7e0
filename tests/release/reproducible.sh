# Two release runs of one commit give the same bytes, every artifact and
# SHA256SUMS alike. The second run is made later, in another clone whose
# files carry other time stamps and modes (umask 077), with another time
# zone, locale and scratch folder, and with SOURCE_DATE_EPOCH set to the
# commit's time, which the first run had to find for itself.
# Usage: reproducible.sh SOURCE_DIR WORK_DIR
source "$(dirname "$0")/lib.sh"
source_dir=$1
work_dir=$2
release_of "$work_dir"
need git cmp
commit=$(cat "$work_dir/commit")
second=$work_dir/second

# Zip's clock has two-second steps: the second run starts at least one
# step after the first.
first_time=$(cat "$work_dir/first.time")
while (($(date +%s) < first_time + 2)); do sleep 1; done

rm -rf "$second" "$work_dir/tmp"
mkdir -p "$work_dir/tmp"
(
  umask 077
  clone_commit "$source_dir" "$commit" "$second"
  find "$second" -exec touch --no-dereference --date='2001-02-03 04:05:06' {} +
  TZ=ANYKEY+11 LC_ALL=C.UTF-8 TMPDIR=$work_dir/tmp SOURCE_DATE_EPOCH=$epoch \
    bash "$second/scripts/release.sh" >"$work_dir/second.log" 2>&1
) || { cat "$work_dir/second.log" >&2; fail "scripts/release.sh failed in $second"; }

first_files=$(ls "$dist")
second_files=$(ls "$second/dist")
[[ $first_files == "$second_files" ]] ||
  fail "the runs wrote different files:"$'\n'"$first_files"$'\n'"and"$'\n'"$second_files"

# What differs inside an archive, to say where the difference comes from.
listing() {
  case $1 in
    *.zip | *.ZIP) zipinfo -v "$1" ;;
    *.tar.gz) tar --list --verbose --full-time --gzip --file="$1" ;;
    *.deb) dpkg-deb --info "$1" && dpkg-deb --contents "$1" ;;
    *.rpm) rpm --query --package --info --dump "$1" ;;
  esac
}
differing=()
while read -r artifact; do
  if ! cmp -s "$dist/$artifact" "$second/dist/$artifact"; then
    differing+=("$artifact")
    echo "$artifact differs: $(cmp "$dist/$artifact" "$second/dist/$artifact" 2>&1 | head -1)" >&2
    diff <(listing "$dist/$artifact" 2>&1) <(listing "$second/dist/$artifact" 2>&1) | head -20 >&2
  fi
done <<<"$first_files"
((${#differing[@]} == 0)) || fail "not reproducible: ${differing[*]}"
echo "ok: $(wc -l <<<"$first_files") files byte for byte the same:" $first_files
