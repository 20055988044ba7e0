#!/usr/bin/env bash
# Checks what one case left on the Linux console (run.sh's results).
#
#   check_case.sh RESULTS_DIR WHAT --screen BACKGROUND ROW COLUMNS
#                 --mode MODE [--typed-cursor COLUMN,ROW]  (ahead: where the
#                 echo of the keys left the cursor)
#                 --prompt-line TEXT [--status N] [--rest HEX]
#
# WHAT is "prompt": the exit status, the settings put back, the prompt's
# cells and the screen around it, the cursor while anykey waits (not when
# the keys were typed ahead: it may not have waited), and what the next
# reader got (REST, in hex; nothing unless given). Or "colour-after": the
# text written once anykey ended (the echo of keys typed behind it, and the X
# the case server writes) is that alone and has the attribute the screen
# had before.
#
# The prompt line is the program's own, from src/prompt.h (CMake reads it
# out and writes it to prompt_line.txt beside the cases file).
#
# Cells are PC text attributes, read from /dev/vcsa1: the prompt is light
# blue (9) on the background; the task's text and what follows it are light
# grey (7) on it.
set -euo pipefail

readonly kMarker="task output"
readonly kPromptForeground=9
readonly kTextForeground=7
declare -A kBackgrounds=([black]=0 [blue]=1)

results=$1
what=$2
shift 2
status=''
rest=''
prompt_line=''
typed_cursor=''
while (($#)); do
  case $1 in
    --screen) background=$2 row=$3 columns=$4 && shift 4 ;;
    --mode) mode=$2 && shift 2 ;;
    --typed-cursor) typed_cursor=$2 && shift 2 ;;
    --status) status=$2 && shift 2 ;;
    --rest) rest=$2 && shift 2 ;;
    --prompt-line) prompt_line=$2 && shift 2 ;;
    *) echo "unknown option $1" >&2 && exit 2 ;;
  esac
done
[[ -n $prompt_line ]] || { echo "--prompt-line is needed" >&2 && exit 2; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# --- the screen dumps: a 4-byte header (rows, columns, cursor column and
# row), then character and attribute for each cell, in hex.
declare -A dumps
load() {
  [[ -s $results/$1 ]] || return 1
  dumps[$1]=$(<"$results/$1")
}
header() { echo $((16#${dumps[$1]:$((2 * $2)):2})); }
char_at() { echo "${dumps[$1]:$(((4 + 2 * ($2 * columns + $3)) * 2)):2}"; }
attribute_at() { echo "${dumps[$1]:$(((4 + 2 * ($2 * columns + $3)) * 2 + 2)):2}"; }
hex_of() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
attribute() { printf '%02x' $((kBackgrounds[$background] * 16 + $1)); }

# Whether the cells of dump $1 from row $2, column $3 on hold text $4, in
# attribute $5, wrapping at the last column.
check_text() {
  local dump=$1 at_row=$2 at_column=$3 text=$4 want_attribute=$5 i r c got_char got_attribute
  local want_chars
  want_chars=$(hex_of "$text")
  for ((i = 0; i < ${#text}; i++)); do
    r=$((at_row + (at_column + i) / columns))
    c=$(((at_column + i) % columns))
    got_char=$(char_at "$dump" "$r" "$c")
    got_attribute=$(attribute_at "$dump" "$r" "$c")
    if [[ $got_char != "${want_chars:$((2 * i)):2}" || $got_attribute != "$want_attribute" ]]; then
      fail "$dump: row $r column $c holds $got_char in $got_attribute, want '${text:$i:1}' (${want_chars:$((2 * i)):2}) in $want_attribute"
      return
    fi
  done
}

# Whether rows $2 to $3 of dump $1 are blank on the background.
check_blank_rows() {
  local dump=$1 r c
  for ((r = $2; r <= $3; r++)); do
    for ((c = 0; c < columns; c++)); do
      if [[ $(char_at "$dump" "$r" "$c") != 20 ||
        $((16#$(attribute_at "$dump" "$r" "$c") >> 4)) -ne ${kBackgrounds[$background]} ]]; then
        fail "$dump: row $r column $c is $(char_at "$dump" "$r" "$c") in $(attribute_at "$dump" "$r" "$c"), want a blank on $background"
        return
      fi
    done
  done
}

[[ ! -s $results/errors ]] || fail "the case reported: $(tr '\n' ' ' <"$results/errors")"
for dump in before after; do
  load "$dump" || fail "no '$dump' screen"
done
for file in status termios rest; do
  [[ -f $results/$file ]] || fail "no '$file' reported"
done
((failures == 0)) || exit 1

rows=$(header before 0)
((rows == 25 && $(header before 1) == columns)) ||
  fail "the screen is $(header before 1)x$rows, want ${columns}x25"

# Where the prompt must stand. It starts two lines below the row the cursor
# was on when anykey started and takes a row more for each full line; the
# screen scrolls up as far as the cursor needs.
start_row=$row
[[ $mode != ahead ]] || start_row=${typed_cursor#*,}
prompt_row=$((start_row + 2))
cursor_row=$((prompt_row + ${#prompt_line} / columns))
cursor_column=$((${#prompt_line} % columns))
scrolled=$((cursor_row > rows - 1 ? cursor_row - (rows - 1) : 0))
prompt_row=$((prompt_row - scrolled))
cursor_row=$((cursor_row - scrolled))
text_attribute=$(attribute "$kTextForeground")

case $what in
  prompt)
    check_text before "$row" 0 "$kMarker" "$text_attribute"
    [[ $(<"$results/status") == "$status" ]] || fail "exit status $(<"$results/status"), want $status"
    mapfile -t settings <"$results/termios"
    [[ ${#settings[@]} -eq 2 && ${settings[0]} == "${settings[1]}" ]] ||
      fail "the terminal settings were not put back: before ${settings[0]:-?}, after ${settings[1]:-?}"
    [[ $(<"$results/rest") == "$rest" ]] ||
      fail "the next reader got '$(<"$results/rest")', want '$rest' (hex)"

    # While anykey waits, or else after it ended.
    screen=after
    if [[ $mode != ahead ]]; then
      load prompt || fail "no screen while anykey waits"
      screen=prompt
    fi
    ((failures == 0)) || exit 1
    marker_row=$((row - scrolled))
    if ((marker_row >= 0)); then check_text "$screen" "$marker_row" 0 "$kMarker" "$text_attribute"; fi
    check_blank_rows "$screen" $((start_row - scrolled + 1)) $((prompt_row - 1))
    check_text "$screen" "$prompt_row" 0 "$prompt_line" "$(attribute "$kPromptForeground")"
    if [[ $screen == prompt ]]; then
      got="$(header prompt 2),$(header prompt 3)"
      [[ $got == "$cursor_column,$cursor_row" ]] ||
        fail "while anykey waits the cursor is at column,row $got, want $cursor_column,$cursor_row (just behind the prompt)"
    fi
    ;;
  colour-after)
    # From the prompt's end up to the X the case server wrote last. The X
    # stands right behind the prompt, or behind the echo of the keys behind
    # the key: those that came once anykey had ended, which the console
    # echoed, and not those that came while it waited, which stay queued
    # unechoed. Nothing else may come between (a message of the server's
    # shell, say).
    end_column=$(header after 2)
    end_row=$(header after 3)
    end=$((end_row * columns + end_column - 1))
    start=$((cursor_row * columns + cursor_column))
    x_cell=$start
    if [[ $mode == keys && -n $typed_cursor ]]; then
      x_cell=$((${typed_cursor#*,} * columns + ${typed_cursor%,*}))
    fi
    if ((end < start || end > x_cell)) ||
      [[ $(char_at after $((end / columns)) $((end % columns))) != 58 ]]; then
      fail "no X from column,row $cursor_column,$cursor_row to $((x_cell % columns)),$((x_cell / columns)) just before the cursor (column,row $end_column,$end_row) behind the prompt"
    fi
    for ((cell = start; cell <= end; cell++)); do
      got=$(attribute_at after $((cell / columns)) $((cell % columns)))
      [[ $got == "$text_attribute" ]] ||
        fail "row $((cell / columns)) column $((cell % columns)) ($(char_at after $((cell / columns)) $((cell % columns)))) written after anykey ended is in $got, want $text_attribute as before"
    done
    ;;
  *) echo "unknown check '$what'" >&2 && exit 2 ;;
esac

((failures == 0)) || exit 1
echo "ok"
