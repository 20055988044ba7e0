#!/bin/bash
# Runs DOS test batches under a real DOS kernel: the FreeDOS boot floppy in
# QEMU (TCG, SeaBIOS, standard VGA, no display), with the programs, the
# fixtures and the batch files on a second floppy, B:. One boot runs them
# all.
#
#   run_freedos.sh WORK_DIR IMAGE BATCH KEYS FILE...
#
# WORK_DIR is emptied. IMAGE, the boot floppy, is copied there and only the
# copy is changed: its AUTOEXEC.BAT runs B:\BATCH. FILE... go onto B:
# (mtools). The guest reports over port E9h (QEMU's debug console), a line
# at a time:
#
#   dir NAME       results from here on are in B:\NAME    (MARK, the batch)
#   case SUITE NAME   the batch has come to case NAME of SUITE (MARK)
#   ahead          PRESS wants the case's next key now: typed ahead
#   ready child    the program waits for a key: press the case's next one
#   ready next     PRESS waits for the key after it: press the next one
#   fact ...       what PRESS saw after the case, kept in WORK_DIR/facts/DIR/NAME
#   end            the batch has run to its end           (MARK)
#
# KEYS has one line for each case that presses keys: SUITE NAME KEY...,
# where a KEY is a QEMU key name (QMP send-key's "qcode"), or several
# joined by + and pressed together (ctrl+c). Each request takes the next
# KEY of the case; one too many is answered with Escape, unless the guest
# goes on by itself within kGraceSeconds: a reader that polls the keyboard
# while DOS is about to answer it from elsewhere (from the break flag, for
# Ctrl-Break) looks like one that waits, and waits no longer. Once the batch is
# done, QUIT powers the machine off (isa-debug-exit) and B: is copied out
# to WORK_DIR/disk, for check_case.sh.
#
# When the guest says nothing for a while (a Terminate batch question,
# say), the screen goes to stderr and N is pressed, so that one stuck case
# costs only itself. That, a request with no key left and keys a case
# never asked for are the case's problems, noted in
# WORK_DIR/problems/DIR/NAME, which its check reports. The run itself
# fails only when the batch did not reach its end (QEMU ended early, or it
# was stuck too often) or QEMU did not end through QUIT.
#
# Where IMAGE does not exist, writes why to WORK_DIR/skipped and exits with
# 77 (the test's SKIP_RETURN_CODE); under CI=true it fails instead. QEMU may name the emulator;
# ANYKEY_FREEDOS_TIMEOUT bounds the whole run, in seconds.
set -euo pipefail

readonly kSkipped=77
readonly kMachineSeconds=${ANYKEY_FREEDOS_TIMEOUT:-600}
readonly kQuietSeconds=20   # no line for this long: stuck
readonly kGraceSeconds=5    # a request with no key left: Escape after this long
readonly kMostStalls=3
readonly kTextMemory=$((0xB8000))
readonly kTextBytes=4000    # 80 columns, 25 rows, character and attribute
# QUIT's write to isa-debug-exit ends QEMU with this status.
readonly kQuitStatus=1

work_dir=$1
image=$2
batch=$3
keys_file=$4
shift 4

rm -rf "$work_dir"
mkdir -p "$work_dir/facts" "$work_dir/problems" "$work_dir/disk"
if [[ ! -f $image ]]; then
  if [[ ${CI-} == true ]]; then
    echo "no FreeDOS boot floppy at $image (set ANYKEY_FREEDOS_IMAGE to one before" \
      "configuring): under CI=true the FreeDOS tests must run" >&2
    exit 1
  fi
  echo "no FreeDOS boot floppy at $image (set ANYKEY_FREEDOS_IMAGE to one): the FreeDOS tests are skipped" |
    tee "$work_dir/skipped"
  exit "$kSkipped"
fi
qemu=${QEMU:-qemu-system-i386}
for tool in "$qemu" mcopy mformat; do
  command -v "$tool" >/dev/null || {
    echo "$tool is not installed: bash scripts/install-packages.sh installs it" >&2
    exit 1
  }
done

# The boot floppy, its AUTOEXEC.BAT running the batch, and drive B:.
cp "$image" "$work_dir/boot.img"
chmod u+w "$work_dir/boot.img"
printf '@B:\\%s\r\n' "$batch" >"$work_dir/AUTOEXEC.BAT"
mcopy -o -i "$work_dir/boot.img" "$work_dir/AUTOEXEC.BAT" ::AUTOEXEC.BAT
mformat -C -f 1440 -i "$work_dir/disk.img" ::
mcopy -i "$work_dir/disk.img" "$@" ::

debug=$work_dir/debug
qmp=$work_dir/qmp
mkfifo "$debug.in" "$debug.out" "$qmp.in" "$qmp.out"
# Read and write ends both, so that no open waits for QEMU; nothing is
# ever written to the debug console's input.
exec {from_guest}<>"$debug.out" {to_qmp}<>"$qmp.in" {debug_input}<>"$debug.in"

timeout --kill-after=5 "$kMachineSeconds" "$qemu" \
  -nodefaults -no-user-config -accel tcg -machine pc -m 16 \
  -vga std -display none -no-reboot \
  -drive if=floppy,index=0,format=raw,file="$work_dir/boot.img" \
  -drive if=floppy,index=1,format=raw,file="$work_dir/disk.img" -boot a \
  -chardev pipe,id=debug,path="$debug" -device isa-debugcon,iobase=0xe9,chardev=debug \
  -chardev pipe,id=qmp,path="$qmp" -mon chardev=qmp,mode=control \
  -device isa-debug-exit,iobase=0xf4,iosize=1 &
qemu_pid=$!
cat "$qmp.out" >"$work_dir/qmp.log" &
qmp_log_pid=$!
trap 'kill "$qemu_pid" "$qmp_log_pid" 2>/dev/null || true' EXIT

qmp_id=0
qmp() {
  qmp_id=$((qmp_id + 1))
  printf '{"execute":"%s","arguments":%s,"id":%d}\n' "$1" "${2:-{\}}" "$qmp_id" >&"$to_qmp"
}
printf '{"execute":"qmp_capabilities"}\n' >&"$to_qmp"

# Presses one KEY of the KEYS file: "ctrl+c" holds Ctrl while C goes down.
press() {
  local names name list=''
  IFS=+ read -r -a names <<<"$1"
  for name in "${names[@]}"; do
    list+="${list:+,}{\"type\":\"qcode\",\"data\":\"$name\"}"
  done
  qmp send-key "{\"keys\":[$list],\"hold-time\":50}"
}

# The text screen, as rows of characters, to stderr.
show_screen() {
  local dump=$work_dir/screen.$qmp_id
  qmp pmemsave "{\"val\":$kTextMemory,\"size\":$kTextBytes,\"filename\":\"$dump\"}"
  local waited=0
  until grep -q "\"id\": $qmp_id" "$work_dir/qmp.log" 2>/dev/null || ((waited > 50)); do
    sleep 0.1
    waited=$((waited + 1))
  done
  echo "--- the screen:" >&2
  od -An -v -tu1 -w2 "$dump" 2>/dev/null | awk '{ c = $1; printf "%c", (c >= 32 && c < 127) ? c : "." }
    NR % 80 == 0 { printf "\n" }' >&2 || true
}

errors=0
error() {
  echo "$*" >&2
  errors=$((errors + 1))
}

# What went wrong in the case under way: to stderr, and for its check.
problem() {
  echo "case $case_name of $dir: $*" >&2
  mkdir -p "$work_dir/problems/$dir"
  echo "$*" >>"$work_dir/problems/$dir/$case_name"
}

# The case under way is over; a key it did not ask for is a problem.
end_case() {
  ((${#pending[@]} == 0)) || problem "keys not asked for: ${pending[*]}"
  pending=()
}

# A request that found no key left to press, and when Escape answers it
# unless the guest has said something meanwhile.
unanswered=''
escape_at=0

# The next line from the guest into `line`; fails when QEMU has ended,
# returns 1 when the guest has been quiet for kQuietSeconds.
next_line() {
  local part='' chunk='' started=$SECONDS
  until IFS= read -r -t 1 -u "$from_guest" chunk; do
    part+=$chunk
    chunk=''
    kill -0 "$qemu_pid" 2>/dev/null || return 2
    if [[ -n $unanswered ]] && ((SECONDS >= escape_at)); then
      problem "'$unanswered' with no key left to press; Escape pressed"
      press esc
      unanswered=''
    fi
    ((SECONDS - started < kQuietSeconds)) || { line=$part; return 1; }
  done
  unanswered=''
  line=$part$chunk
}

declare -A case_keys=()
while read -r suite name keys; do
  [[ -n $name ]] && case_keys[$suite/$name]=$keys
done <"$keys_file"

started=$SECONDS
dir=.
case_name=-
pending=()
stalls=0
finished=false
while true; do
  status=0
  next_line || status=$?
  if ((status == 2)); then
    break
  elif ((status == 1)); then
    stalls=$((stalls + 1))
    problem "the guest said nothing for ${kQuietSeconds}s; N pressed"
    show_screen
    if ((stalls == kMostStalls)); then
      error "stuck $stalls times: giving up"
      kill "$qemu_pid" 2>/dev/null || true
      break
    fi
    press n
    continue
  fi
  echo "$((SECONDS - started)) $line" >>"$work_dir/guest.log"
  read -r what rest <<<"$line"
  case $what in
    dir)
      end_case
      dir=$rest
      mkdir -p "$work_dir/facts/$dir"
      ;;
    case)
      end_case
      read -r suite case_name <<<"$rest"
      read -r -a pending <<<"${case_keys[$suite/$case_name]:-}"
      ;;
    ahead | ready)
      if ((${#pending[@]} == 0)); then
        unanswered=$line
        escape_at=$((SECONDS + kGraceSeconds))
      else
        press "${pending[0]}"
        pending=("${pending[@]:1}")
      fi
      ;;
    fact) echo "$rest" >"$work_dir/facts/$dir/$case_name" ;;
    end)
      end_case
      finished=true
      ;;
    *) echo "guest: $line" ;;
  esac
done

status=0
wait "$qemu_pid" || status=$?
echo "the machine ran for $((SECONDS - started)) s"
if [[ $finished != true ]]; then
  error "the batch $batch did not run to its end (last: case $case_name of $dir)"
  show_screen
elif ((status != kQuitStatus)); then
  error "QEMU ended with status $status, not QUIT's $kQuitStatus"
fi
mcopy -s -n -i "$work_dir/disk.img" '::*' "$work_dir/disk/"
((errors == 0)) || exit 1
echo "all batches ran; results in $work_dir/disk and $work_dir/facts"
