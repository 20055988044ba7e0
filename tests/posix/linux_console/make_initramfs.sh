#!/usr/bin/env bash
# Makes the test machine's initramfs: busybox, anykey and the libraries ldd
# lists for them, the init and case server from guest/, and the keymaps
# the cases load, compiled here for busybox's loadkmap.
#
#   make_initramfs.sh OUTPUT ANYKEY GUEST_DIR [NAME=KEYMAP_FILE...]
#
# Each NAME=KEYMAP_FILE becomes /keymaps/NAME, compiled by loadkeys -b.
set -euo pipefail

output=$1
anykey=$2
guest_dir=$3
shift 3

for tool in busybox cpio loadkeys; do
  command -v "$tool" >/dev/null || {
    echo "$tool is not installed: bash scripts/install-packages.sh installs it" >&2
    exit 1
  }
done

root=$(mktemp -d)
# The guest's / is this folder: open to every user, as anykey may run as
# nobody there (mktemp makes it the owner's alone).
chmod 755 "$root"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,keymaps}

busybox=$(command -v busybox)
cp "$busybox" "$root/bin/busybox"
cp "$anykey" "$root/bin/anykey"
# The applets the guest scripts call.
for applet in sh mount mkdir setsid stty od tr dd cat printf readlink usleep \
  timeout kill uname loadkmap dumpkmap poweroff su; do
  ln -s busybox "$root/bin/$applet"
done

# Each shared library at the path ldd found it, the dynamic loader included
# (ldd fails on a static binary: it needs none).
for binary in "$busybox" "$anykey"; do
  { ldd "$binary" 2>/dev/null || true; } | sed -n 's/^.*=> \(\/[^ ]*\) .*$/\1/p; s/^\s*\(\/[^ ]*\) (.*$/\1/p' |
    while read -r library; do
      mkdir -p "$root$(dirname "$library")"
      cp -L "$library" "$root$library"
    done
done

# The users anykey can run as (guest/serve).
mkdir -p "$root/etc"
printf '%s\n' 'root:x:0:0:root:/:/bin/sh' 'nobody:x:65534:65534:nobody:/:/bin/sh' >"$root/etc/passwd"
printf '%s\n' 'root:x:0:' 'nogroup:x:65534:' >"$root/etc/group"
install -m 755 "$guest_dir/init" "$root/init"
install -m 755 "$guest_dir/serve" "$root/serve"

for keymap in "$@"; do
  [[ -f ${keymap#*=} ]] || {
    echo "no keymap ${keymap#*=}: bash scripts/install-packages.sh installs console-data" >&2
    exit 1
  }
  loadkeys -b "${keymap#*=}" </dev/null >"$root/keymaps/${keymap%%=*}"
done

(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) >"$output.partial"
mv "$output.partial" "$output"
