#!/usr/bin/env bash
# scripts/test-in-debian.sh as far as debootstrap, which is a stand-in here
# that says what it was asked and fails. The script must take the mirror of
# this machine's own release from apt's sources (a fixture, with one-line
# and deb822 files, options, comments, a disabled stanza, a file apt skips
# and other suites before it), hand it to debootstrap, fail with
# debootstrap's output and leave nothing in its cache: no scratch folder,
# no half-made root. It must do so on this machine, and inside a chroot
# whose / is no mount point of its own (a folder whose every entry is this
# machine's, bound into it), where unshare cannot make the mounts private.
# Usage: test_in_debian.sh SOURCE_DIR
source "$(dirname "$0")/../posix/package/lib.sh"
source_dir=$1
need apt-config unshare flock git
[[ $(id -u) -eq 0 ]] || {
  echo "SKIP: needs root, as scripts/test-in-debian.sh does" >&2
  exit "$kSkipped"
}
release=$(. /etc/os-release && echo "${VERSION_CODENAME-}")
[[ -n $release ]] || {
  echo "SKIP: /etc/os-release names no release" >&2
  exit "$kSkipped"
}

apt=$scratch/apt
mkdir -p "$apt/sources.list.d" "$scratch/bin"
cat >"$apt/sources.list" <<LIST
# deb http://commented.example/debian $release main
deb-src http://source.example/debian $release main
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://other.example/debian $release-backports main
LIST
cat >"$apt/sources.list.d/debian.sources" <<SOURCES
Types: deb
URIs: http://disabled.example/debian
Suites: $release
Enabled: no

Types: deb deb-src
URIs: http://mirror.example/debian http://second.example/debian
Suites: $release $release-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
echo "deb http://skipped.example/debian $release main" >"$apt/sources.list.d/old.list.save"
cat >"$apt/apt.conf" <<CONF
Dir::Etc::sourcelist "$apt/sources.list";
Dir::Etc::sourceparts "$apt/sources.list.d";
CONF
printf '#!/bin/sh\necho "debootstrap was asked: $*"\nexit 1\n' >"$scratch/bin/debootstrap"
chmod +x "$scratch/bin/debootstrap"

# check_run LABEL [JAIL]: test-in-debian.sh over the fixture, on this
# machine, or chrooted into JAIL.
check_run() {
  local label=$1 jail=${2-} status=0 run
  rm -rf "$scratch/cache"
  run=(env APT_CONFIG="$apt/apt.conf" XDG_CACHE_HOME="$scratch/cache" PATH="$scratch/bin:$PATH"
    bash "$source_dir/scripts/test-in-debian.sh" trixie true)
  if [[ -n $jail ]]; then
    # In a mount namespace of its own, so that the jail's mounts go with it.
    unshare --mount --propagation private -- bash -c '
      jail=$1; shift
      for entry in /*; do
        [[ $entry != /proc && $entry != /sys ]] || continue
        if [[ -L $entry ]]; then cp -P "$entry" "$jail/"
        elif [[ -d $entry ]]; then mkdir -p "$jail$entry" && mount --rbind "$entry" "$jail$entry"
        fi
      done
      mkdir -p "$jail/proc" "$jail/sys" && mount -t proc proc "$jail/proc"
      exec chroot "$jail" "$@"' jail "$jail" "${run[@]}" >"$scratch/out" 2>&1 || status=$?
  else
    "${run[@]}" >"$scratch/out" 2>&1 || status=$?
  fi
  [[ -z $jail ]] || grep -q '^test-in-debian.sh: / is no mount point here' "$scratch/out" ||
    fail "$label: test-in-debian.sh took / for a mount point:"$'\n'"$(cat "$scratch/out")"
  [[ $status -ne 0 ]] || fail "$label: test-in-debian.sh went on after debootstrap failed: $(cat "$scratch/out")"
  local asked variant asked_release target mirror
  asked=$(sed -n 's/^debootstrap was asked: //p' "$scratch/out")
  read -r variant asked_release target mirror <<<"$asked"
  [[ $variant == --variant=minbase && $asked_release == trixie && $mirror == http://mirror.example/debian ]] ||
    fail "$label: debootstrap was asked '${asked:-nothing}', not for trixie's minbase from" \
      "http://mirror.example/debian:"$'\n'"$(cat "$scratch/out")"
  local left
  left=$(find "$scratch/cache/anykey/debian/trixie" -mindepth 1 -maxdepth 1)
  [[ -z $left ]] || fail "$label: the failed run left in its cache: $left"
  [[ ! -e $target ]] || fail "$label: the failed run left its half-made root: $target"
  echo "test-in-debian.sh $label: debootstrap asked for trixie from $mirror; nothing left behind"
}

check_run "on this machine"
mkdir -p "$scratch/jail"
check_run "in a chroot whose / is no mount point" "$scratch/jail"
