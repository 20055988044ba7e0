#!/usr/bin/env bash
# Plays every case on the Linux kernel's own text console: boots Debian's
# kernel in QEMU (TCG, standard VGA in text mode, no display) with an
# initramfs holding anykey, and drives the case server (guest/serve) over
# the second serial port. Keys are real key presses, sent through QEMU's
# monitor (sendkey) to the emulated PS/2 keyboard.
#
#   run.sh WORK_DIR CASES ANYKEY GUEST_DIR RELEASE USER [NAME=KEYMAP_FILE...]
#
# RELEASE is the Debian release whose kernel boots (fetch_kernel.sh);
# USER, root or nobody, is who anykey runs as in the guest: Debian 13's
# kernel refuses a user without privilege to put bytes back (TIOCSTI), as
# it refuses everyone but root by default.
#
# CASES has one case a line: NAME BACKGROUND ROW COLUMNS KEYMAP MODE
# TYPED_CURSOR KEY... (guest/serve says what the fields mean; KEY is a name
# sendkey knows). What each case reported goes to WORK_DIR/results/NAME/,
# which check_case.sh reads; the kernel's own log to WORK_DIR/kernel.log.
# One boot serves every case. Fails when the machine does not boot, a
# reply does not come in time, or any case did not finish.
#
# The kernel is cached per user (ANYKEY_KERNEL_CACHE, else
# $XDG_CACHE_HOME/anykey/kernels or ~/.cache/anykey/kernels), so that every
# build tree and clone shares one download. QEMU may name the emulator;
# ANYKEY_LINUX_CONSOLE_BOOT_TIMEOUT and ANYKEY_LINUX_CONSOLE_TIMEOUT bound
# the boot and the whole run, in seconds.
set -euo pipefail

readonly kBootSeconds=${ANYKEY_LINUX_CONSOLE_BOOT_TIMEOUT:-120}
# The case server bounds each wait of its own within this.
readonly kReplySeconds=40
# Everything, boot included, within this.
readonly kMachineSeconds=${ANYKEY_LINUX_CONSOLE_TIMEOUT:-300}

work_dir=$1
cases=$2
anykey=$3
guest_dir=$4
release=$5
user=$6
shift 6
here=$(dirname "$0")
kernel_cache=${ANYKEY_KERNEL_CACHE:-${XDG_CACHE_HOME:-${HOME:-$work_dir/..}/.cache}/anykey/kernels}

qemu=${QEMU:-qemu-system-x86_64}
command -v "$qemu" >/dev/null || {
  echo "$qemu is not installed: bash scripts/install-packages.sh installs it" >&2
  exit 1
}

rm -rf "$work_dir"
mkdir -p "$work_dir/results"
kernel=$(bash "$here/fetch_kernel.sh" "$kernel_cache" "$release")
bash "$here/make_initramfs.sh" "$work_dir/initramfs.cpio" "$anykey" "$guest_dir" "$@"

control=$work_dir/control
monitor=$work_dir/monitor
mkfifo "$control.in" "$control.out" "$monitor.in" "$monitor.out"
# Read and write ends both, so that no open waits for QEMU.
exec {to_guest}<>"$control.in" {from_guest}<>"$control.out" {to_monitor}<>"$monitor.in"

timeout --kill-after=5 "$kMachineSeconds" "$qemu" \
  -nodefaults -no-user-config -accel tcg -machine pc -m 256 -smp 1 \
  -vga std -display none -no-reboot \
  -kernel "$kernel" -initrd "$work_dir/initramfs.cpio" \
  -append "console=ttyS0 loglevel=4 panic=-1 consoleblank=0 anykey.user=$user" \
  -serial "file:$work_dir/kernel.log" -serial "pipe:$control" \
  -monitor "pipe:$monitor" &
qemu_pid=$!
cat "$monitor.out" >"$work_dir/monitor.log" &
monitor_log_pid=$!
trap 'kill "$qemu_pid" "$monitor_log_pid" 2>/dev/null || true' EXIT

# The next line from the guest into `reply`, within $1 seconds; fails at
# once when QEMU has ended. A read that times out keeps what it got of the
# line.
next_reply() {
  local deadline=$((SECONDS + $1)) part='' chunk=''
  until IFS= read -r -t 1 -u "$from_guest" chunk; do
    part+=$chunk
    chunk=''
    if ((SECONDS >= deadline)) || ! kill -0 "$qemu_pid" 2>/dev/null; then
      echo "no reply from the guest within $1 seconds, or QEMU ended (kernel log: $work_dir/kernel.log)" >&2
      tail -n 20 "$work_dir/kernel.log" >&2 || true
      exit 1
    fi
  done
  reply=$part$chunk
  reply=${reply%$'\r'}
}

press() {
  local key
  for key in "$@"; do printf 'sendkey %s\n' "$key" >&"$to_monitor"; done
}

"$qemu" --version | head -n 1
started=$SECONDS
next_reply "$kBootSeconds"
[[ $reply == "hello "* ]] || {
  echo "the guest began with '$reply' instead of its hello" >&2
  exit 1
}
echo "guest kernel: ${reply#hello } (booted in $((SECONDS - started)) s); anykey runs as $user"

unfinished=0
while read -r name background row columns keymap mode typed_cursor keys; do
  [[ -n $name ]] || continue
  results=$work_dir/results/$name
  mkdir -p "$results"
  printf 'case %s %s %s %s %s %s %s\n' "$name" "$background" "$row" "$columns" \
    "$keymap" "$mode" "$typed_cursor" >&"$to_guest"
  read -r -a key_names <<<"$keys"
  while next_reply "$kReplySeconds"; do
    read -r what rest <<<"$reply"
    case $what in
      type | ready) press "${key_names[@]}" ;;
      dump)
        read -r label cells <<<"$rest"
        echo "$cells" >"$results/$label"
        ;;
      status | rest) echo "$rest" >"$results/$what" ;;
      termios) tr ' ' '\n' <<<"$rest" >"$results/termios" ;;
      error) echo "$rest" >>"$results/errors" ;;
      finished) break ;;
      *) echo "case $name: unknown reply '$reply'" >>"$results/errors" ;;
    esac
  done
  [[ -f $results/status ]] || unfinished=$((unfinished + 1))
  echo "case $name: status $(cat "$results/status" 2>/dev/null || echo none)" \
    "$( [[ -f $results/errors ]] && echo "(errors: $(tr '\n' ' ' <"$results/errors"))")"
done <"$cases"

echo quit >&"$to_guest"
wait "$qemu_pid" || echo "QEMU ended with status $?" >&2
echo "all cases played; the machine ran for $((SECONDS - started)) s"
((unfinished == 0)) || {
  echo "$unfinished cases gave no status" >&2
  exit 1
}
