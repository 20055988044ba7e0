#!/bin/bash
# Runs one suite of DOS test cases in a single headless DOSBox session.
#
#   run_dosbox.sh MACHINE WORK_DIR BATCH FILE...
#
# WORK_DIR is emptied and becomes drive C:, FILE... (folders with all they
# hold) are copied into it and DOSBox (machine type MACHINE) CALLs BATCH
# there, then exits. The batch
# writes RESULTS.TXT and the screen dumps; check_case.sh reads them. Fails
# if DOSBox does not finish in time or the batch did not reach its end.
# DOSBOX may name the emulator; ANYKEY_DOSBOX_TIMEOUT bounds the session.
set -euo pipefail

readonly kTimeoutSeconds=${ANYKEY_DOSBOX_TIMEOUT:-120}

machine=$1
work_dir=$2
batch=$3
shift 3

rm -rf "$work_dir"
mkdir -p "$work_dir/home"
cp -R "$@" "$work_dir/"

# Every device that could want a sound card, a window or a joystick is
# switched off; nothing here is interactive.
cat >"$work_dir/dosbox.conf" <<CONF
[sdl]
fullscreen=false
output=surface
autolock=false
waitonerror=false
[dosbox]
machine=$machine
memsize=4
[render]
frameskip=0
aspect=false
[cpu]
core=normal
cputype=386
cycles=max
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
oplmode=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
xms=false
ems=false
umb=false
keyboardlayout=none
[ipx]
ipx=false
[autoexec]
mount c "$work_dir"
c:
call $batch
exit
CONF

# HOME keeps DOSBox's own settings file out of the real home directory.
status=0
HOME="$work_dir/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout --kill-after=5 "$kTimeoutSeconds" \
  "${DOSBOX:-dosbox}" -conf "$work_dir/dosbox.conf" -exit </dev/null \
  >"$work_dir/dosbox.log" 2>&1 || status=$?

if [[ $status -eq 124 || $status -eq 137 ]]; then
  echo "DOSBox did not finish within ${kTimeoutSeconds}s (a program waited for a key?)" >&2
fi
results=$(find "$work_dir" -maxdepth 1 -iname RESULTS.TXT -print -quit)
if [[ -z $results ]] || ! tr -d '\r' <"$results" | grep -qx 'END OF SUITE'; then
  echo "the batch $batch did not run to its end; DOSBox exit status $status" >&2
  [[ -n $results ]] && tr -d '\r' <"$results" | tail -5 >&2
  tail -20 "$work_dir/dosbox.log" >&2
  exit 1
fi
echo "suite $batch ran to its end; results in $work_dir"
