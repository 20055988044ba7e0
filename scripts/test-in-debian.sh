#!/usr/bin/env bash
# Runs the README's test command (bash scripts/test-all.sh), or the COMMAND
# given, in a fresh Debian RELEASE (bookworm, trixie, forky, sid, ...): a
# minbase root made with debootstrap from the mirror this machine's apt uses
# (with debootstrap's sid script for a release it has no script of its own
# for, as Debian makes testing from unstable's), with a clone
# of the commit under test in root's home folder, run as root, with no
# terminal and CI=true. Ends with its exit status and, when the command
# printed one, the totals line again, as "RELEASE: N passed, N failed, ...".
#
# The commit under test is the checkout as it stands: its tracked files
# with their changes, committed apart (git stash create, which touches
# neither the tree nor its branches), or HEAD itself when nothing changed.
# Files git does not track are not in it. The FreeDOS boot floppy of the
# FreeDOS tests, ANYKEY_FREEDOS_IMAGE or else ../shared/freedos beside this
# checkout, goes where the clone looks for it by default.
#
# Kept between runs, under ${XDG_CACHE_HOME:-~/.cache}/anykey/debian/RELEASE/:
#   base-KEY/      the minbase root; KEY covers the release, the mirror and
#                  how the root is made (make_base below)
#   packages-KEY/  what scripts/install-packages.sh added to it, as an
#                  overlay layer; KEY covers the base and the install scripts
#                  of the commit under test, so a package dropped from them
#                  is gone from the root too (the two used last are kept)
# Each run sees the two through an overlay whose upper layer it throws away,
# so no run sees what another one built or left. Runs on the same layers
# may go on side by side; making or removing a layer waits for them all.
#
# --accept-expired is for a mirror that is a fixed snapshot of the archive:
# testing's and unstable's Release files are valid for a week only, so apt
# in the root refuses them once the snapshot is older; with it, apt there
# takes them anyway (Acquire::Check-Valid-Until "false"), and says so.
#
# Needs root (debootstrap, mount, chroot). Usage:
#   scripts/test-in-debian.sh [--accept-expired] RELEASE [COMMAND...]
set -euo pipefail
# All of it is read before any of it runs: a checkout of another commit
# during a run must not change what the rest of the run does.
{
accept_expired=false
if [[ ${1-} == --accept-expired ]]; then
  accept_expired=true
  shift
fi
(($# >= 1)) || {
  echo "usage: $0 [--accept-expired] RELEASE [COMMAND...]" >&2
  exit 2
}
release=$1
shift
command=("$@")
((${#command[@]})) || command=(bash scripts/test-all.sh)
checkout=$(cd "$(dirname "$0")/.." && pwd)
[[ $(id -u) -eq 0 ]] || {
  echo "test-in-debian.sh: needs root, for debootstrap, mount and chroot" >&2
  exit 1
}

# The mounts are made in a mount namespace of the script's own, so the rest
# of the machine never sees them, and they go when its last process ends,
# however it ends. The trap below unmounts them in order all the same.
# unshare makes the mounts private from / down, which fails where / is no
# mount point (a plain chroot): there they keep the propagation they have,
# so what is mounted may be seen outside the chroot, until the trap's
# unmounts, which propagate alike.
if [[ ${ANYKEY_DEBIAN_OWN_MOUNTS-} != 1 ]]; then
  options=()
  ! $accept_expired || options=(--accept-expired)
  propagation=private
  if ! awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo 2>/dev/null; then
    propagation=unchanged
    echo "test-in-debian.sh: / is no mount point here (a chroot?): its mounts stay as they" \
      "propagate, and those of this run may be seen outside it while it runs" >&2
  fi
  ANYKEY_DEBIAN_OWN_MOUNTS=1 exec unshare --mount --propagation "$propagation" -- \
    "$0" "${options[@]}" "$release" "$@"
fi
unset ANYKEY_DEBIAN_OWN_MOUNTS

command -v debootstrap >/dev/null || bash "$checkout/scripts/install-packages.sh" --debootstrap

started=$SECONDS
# note TEXT: one line of progress, with the seconds since the start.
note() {
  echo "=== debian $release, $((SECONDS - started)) s: $* ==="
}

# --- the mirror ---------------------------------------------------------------
# apt_sources: "URI SUITE" for every deb source of this machine's apt, in
# the order apt reads them: one-line (.list) and deb822 (.sources) files,
# where apt's own settings say they are.
apt_sources() {
  local list parts file
  eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
  for file in "$list" "$parts"*; do
    [[ -f $file ]] || continue
    case $file in
      *.list)
        sed -E 's/#.*//; s/\[[^]]*\]//' "$file" | awk '$1 == "deb" { print $2, $3 }'
        ;;
      *.sources)
        awk -v RS= '{
          types = uris = suites = ""; enabled = "yes"
          n = split($0, lines, "\n")
          for (i = 1; i <= n; i++) {
            line = lines[i]
            if (line ~ /^#/ || line !~ /:/) continue
            field = tolower(substr(line, 1, index(line, ":") - 1))
            value = substr(line, index(line, ":") + 1)
            if (field == "types") types = value
            else if (field == "uris") uris = value
            else if (field == "suites") suites = value
            else if (field == "enabled") enabled = value
          }
          if (types !~ /(^|[ \t])deb([ \t]|$)/ || enabled ~ /no/) next
          nu = split(uris, u); ns = split(suites, s)
          for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print u[i], s[j]
        }' "$file"
        ;;
    esac
  done
}
# The Debian archive is the source of this machine's own release; its
# security archive, where it has one, the source of RELEASE-security.
host_release=$(. /etc/os-release && echo "${VERSION_CODENAME-}")
mirror=$(apt_sources | awk -v suite="$host_release" '$2 == suite { print $1; exit }')
security=$(apt_sources | awk -v suite="$host_release-security" '$2 == suite { print $1; exit }')
[[ -n $mirror ]] || {
  echo "test-in-debian.sh: no source for '$host_release' in this machine's apt sources" >&2
  exit 1
}

# debootstrap knows a release by a script of its name; a release newer than
# this machine's debootstrap (testing, before it is released) is made as
# unstable is.
debootstrap_scripts=${DEBOOTSTRAP_DIR:-/usr/share/debootstrap}/scripts
debootstrap_script=()
if [[ ! -e $debootstrap_scripts/$release && -e $debootstrap_scripts/sid ]]; then
  debootstrap_script=("$debootstrap_scripts/sid")
  note "this debootstrap has no script for $release: making it with sid's"
fi
! $accept_expired ||
  note "accepting $release's Release file from $mirror even when it has expired (--accept-expired)"

# --- the commit under test ----------------------------------------------------
commit=$(git -C "$checkout" -c user.name="anykey tests" -c user.email=tests@anykey.invalid \
  stash create)
[[ -n $commit ]] || commit=$(git -C "$checkout" rev-parse HEAD)

# --- cleaning up --------------------------------------------------------------
cache=${XDG_CACHE_HOME:-$HOME/.cache}/anykey/debian
layers=$cache/$release
mkdir -p "$layers"

# mounts_under DIR: the mount points at or below DIR, the deepest first.
mounts_under() {
  awk -v dir="$1" '$5 == dir || index($5, dir "/") == 1 { print $5 }' /proc/self/mountinfo |
    sort -r
}

# leave_root SCRATCH: ends every process whose root is SCRATCH/root, then
# unmounts everything under SCRATCH; fails if anything is still mounted.
leave_root() {
  local dir=$1 process point
  for process in /proc/[0-9]*; do
    [[ $(readlink "$process/root" 2>/dev/null) != "$dir/root" ]] ||
      kill -KILL "${process#/proc/}" 2>/dev/null || true
  done
  while read -r point; do
    umount "$point" 2>/dev/null || umount --lazy "$point"
  done < <(mounts_under "$dir")
  [[ -z $(mounts_under "$dir") ]] || {
    echo "test-in-debian.sh: still mounted: $(mounts_under "$dir")" >&2
    return 1
  }
}
# remove_scratch SCRATCH: SCRATCH is removed only once nothing is mounted
# there: rm must never reach through a bind mount into this machine's /dev.
remove_scratch() {
  leave_root "$1" && rm -rf --one-file-system "$1"
}
scratch_dirs=()
cleanup() {
  local dir status=0
  for dir in "${scratch_dirs[@]}"; do remove_scratch "$dir" || status=1; done
  return $status
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# in_background COMMAND...: COMMAND, waited for in a way that lets the traps
# above run at once on a signal (bash runs none while a command is in the
# foreground, and what runs in the root has a session of its own, which no
# Ctrl-C reaches).
in_background() {
  "$@" &
  wait $!
}
# step LOG COMMAND...: COMMAND in the background as above, its output in
# LOG; if it fails, the end of LOG, and the run ends. It must not be called
# where a failure is tested (if, ||): bash would then let COMMAND go on
# past its own failed commands.
step() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  wait $! || {
    tail -30 "$log" >&2
    if ! $accept_expired && grep -q '^E: Release file for .* is expired' "$log"; then
      echo "test-in-debian.sh: $release's Release file on $mirror has expired;" \
        "if the mirror is a fixed snapshot, run again with --accept-expired" >&2
    fi
    exit 1
  }
}

# new_scratch: sets scratch to a fresh folder for a layer or a run, which
# goes on exit.
new_scratch() {
  scratch=$(mktemp -d "$layers/scratch.XXXXXX")
  scratch_dirs+=("$scratch")
}

# --- entering the root --------------------------------------------------------
# mount_root SCRATCH LOWER...: SCRATCH/root, the layers LOWER (the first on
# top) under SCRATCH/upper, which takes every change; with this machine's
# devices, /proc, /sys, ptys, and its resolver and CA certificates (package
# and npm traffic may pass through a proxy that this machine trusts).
mount_root() {
  local scratch=$1 root=$1/root lower
  shift
  lower=$(IFS=:; echo "$*")
  mkdir -p "$scratch/upper" "$scratch/work" "$root"
  mount -t overlay overlay -o "lowerdir=$lower,upperdir=$scratch/upper,workdir=$scratch/work" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  # A tmpfs of its own, or shared memory would land on this machine's /dev.
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  if $accept_expired; then
    echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/anykey-accept-expired"
  fi
  local certificates
  for certificates in /etc/ssl/certs /usr/local/share/ca-certificates /usr/share/ca-certificates; do
    [[ -d $certificates ]] || continue
    mkdir -p "$root$certificates"
    cp -a --remove-destination "$certificates/." "$root$certificates/"
  done
}

# in_root ROOT COMMAND...: COMMAND as root in ROOT, in a session of its own
# (no controlling terminal), standard input from /dev/null, with this
# machine's environment but for HOME, PATH, TERM and ANYKEY_FREEDOS_IMAGE
# (its image is in the root, where the clone looks by default), and CI=true.
in_root() {
  local root=$1
  shift
  env -u TERM -u XDG_CACHE_HOME -u ANYKEY_FREEDOS_IMAGE HOME=/root CI=true \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    setsid --wait chroot "$root" "$@" </dev/null
}

# --- the layers ---------------------------------------------------------------
# make_base DIR: the minbase root, with apt reading RELEASE, its updates and
# its security fixes from this machine's mirrors.
make_base() {
  local dir=$1
  debootstrap --variant=minbase "$release" "$dir" "$mirror" "${debootstrap_script[@]}"
  {
    echo "deb $mirror $release main"
    if [[ $release != sid && $release != unstable ]]; then
      echo "deb $mirror $release-updates main"
      [[ -z $security ]] || echo "deb $security $release-security main"
    fi
  } >"$dir/etc/apt/sources.list"
  # Nothing here outlives a crash of the machine, so dpkg need not wait for
  # each file to reach the disk; it installs a thousand packages.
  echo force-unsafe-io >"$dir/etc/dpkg/dpkg.cfg.d/anykey-unsafe-io"
  # No package starts a service here.
  printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
  chmod 0755 "$dir/usr/sbin/policy-rc.d"
  rm -rf "$dir/var/cache/apt/archives/"*.deb
}

# key TEXT...: a short hash of TEXT.
key() {
  printf '%s\n' "$@" | sha256sum | cut -c1-16
}

base=$layers/base-$(key "$release" "$mirror" "$security" "$(uname -m)" "${debootstrap_script[@]}" \
  "$(declare -f make_base)")

# The install scripts of the commit under test, and all they read.
readonly kInstallScripts=(scripts/install-packages.sh scripts/install-zig.sh scripts/zig)

# install_packages ROOT: runs the commit's scripts/install-packages.sh in
# ROOT, from a copy that is gone afterwards, and drops apt's downloads.
install_packages() {
  local root=$1
  mkdir -p "$root/tmp/anykey-install"
  git -C "$checkout" archive "$commit" "${kInstallScripts[@]}" | tar -x -C "$root/tmp/anykey-install"
  in_root "$root" bash /tmp/anykey-install/scripts/install-packages.sh
  in_root "$root" apt-get clean
  # Whether an expired Release file is accepted is the run's to say.
  rm -rf "$root/tmp/anykey-install" "$root/etc/apt/apt.conf.d/anykey-accept-expired"
}

install_scripts=$(git -C "$checkout" rev-parse "${kInstallScripts[@]/#/$commit:}")
packages=$layers/packages-$(key "$base" "$install_scripts" "$(declare -f install_packages)")

# --- making what is missing ---------------------------------------------------
# The release's lock: shared while a run uses the layers, exclusive while
# layers are made or removed or an earlier run's scratch is, which waits for
# the runs going on to end (only when something is missing).
exec {lock}>"$cache/$release.lock"
if flock --exclusive --nonblock "$lock" || {
  [[ ! -d $base || ! -d $packages ]] &&
    note "waiting for the other runs on $release to end" && flock --exclusive "$lock"
}; then
  # What an earlier run left, killed before its trap ran.
  for dir in "$layers"/scratch.*; do
    [[ ! -d $dir ]] || remove_scratch "$dir"
  done
  if [[ ! -d $base ]]; then
    note "making the minbase root"
    new_scratch
    step "$scratch/debootstrap.log" make_base "$scratch/root"
    leave_root "$scratch"
    # The layers of an older base go with it.
    rm -rf "$layers"/base-* "$layers"/packages-*
    mv "$scratch/root" "$base"
    note "made $base"
  fi
  if [[ ! -d $packages ]]; then
    note "installing the packages"
    new_scratch
    mount_root "$scratch" "$base"
    step "$scratch/install.log" install_packages "$scratch/root"
    leave_root "$scratch"
    mv "$scratch/upper" "$packages"
    note "installed the packages into $packages"
  fi
  # Of the others, the one used last stays, for a branch with other
  # install scripts; the rest go.
  touch "$packages"
  ls -dt "$layers"/packages-* | tail -n +3 | xargs -r rm -rf
fi
flock --shared "$lock"
# flock gives up one kind of lock before it takes the other: another run
# may have replaced the layers in between.
[[ -d $base && -d $packages ]] || {
  echo "test-in-debian.sh: another run replaced the layers; run again" >&2
  exit 1
}
# Its time says when it was used last.
touch "$packages"

# --- the run ------------------------------------------------------------------
new_scratch
root=$scratch/root
mount_root "$scratch" "$packages" "$base"
# Debian makes root's home folder private (0700); the tests must work from
# a checkout there.
chmod 0700 "$root/root"
clone=$root/root/anykey
git clone --quiet --no-checkout "$checkout" "$clone"
git -C "$clone" fetch --quiet "$checkout" "$commit"
git -C "$clone" -c advice.detachedHead=false checkout --quiet --detach "$commit"
if [[ -n ${ANYKEY_FREEDOS_IMAGE-} ]]; then
  mkdir -p "$root/root/shared/freedos"
  cp "$ANYKEY_FREEDOS_IMAGE" "$root/root/shared/freedos/freedos-boot-1440k.img"
elif [[ -d $checkout/../shared/freedos ]]; then
  mkdir -p "$root/root/shared"
  cp -a "$checkout/../shared/freedos" "$root/root/shared/"
fi

note "running ${command[*]} on $(git -C "$checkout" rev-parse --short "$commit")"
log=$scratch/run.log
exec {output}> >(tee "$log")
tee_process=$!
status=0
in_background in_root "$root" bash -c 'cd /root/anykey && exec "$@"' run "${command[@]}" \
  >&"$output" 2>&1 || status=$?
exec {output}>&-
wait "$tee_process" || true
note "${command[*]} ended with exit status $status"
# The totals line of scripts/test-all.sh, again, as "RELEASE: ...".
totals=$(sed -n 's/^all tests: \([0-9]* passed, [0-9]* failed.*\)$/\1/p' "$log" | tail -1)
[[ -z $totals ]] || echo "$release: $totals"
exit "$status"
}
