#!/bin/bash
# Checks what one DOS test case left in its suite's work directory.
#
#   check_case.sh WORK_DIR CASE --screen "mode rows attribute row column"
#                 --exit "status..." [--prompt "row attribute scrolled
#                 cursor_row cursor_column" --prompt-line TEXT]
#                 [--text TEXT] [--empty FILE]
#                 [--facts FILE --break SETTING --next CODE]
#                 [--problems FILE] [--skipped-if FILE]
#
# See dos_case in CMakeLists.txt for what the arguments mean; the prompt
# line is the program's own, from src/prompt.h. The screen after the first
# run is compared cell by cell with the one dumped before it; every
# difference from what --prompt describes is reported.
#
# --facts is the line PRESS wrote about the case (fixtures/press.cpp): the
# program must have run and ended normally, with no break taken, BREAK
# still at SETTING (1 on, 0 off), the BIOS break flag clear, nothing left
# in the BIOS keyboard buffer, and the key pressed after it, CODE, must be
# the next one read. --problems is what the run noted going wrong in the
# case (run_freedos.sh), a line each, where there was anything. Where the
# file --skipped-if names exists, the run was skipped: it says why, and so
# does this check, exiting with 77.
set -euo pipefail

readonly kHeaderSize=5
readonly kBlank=32
readonly kMostReported=12
readonly kStatusLine='^[^ ]+ ([0-9]+)$'  # "CASE 13", written by LEVEL.BAT

work_dir=$1
case_name=$2
shift 2
readonly kSkipped=77

screen= exits= prompt= prompt_line= text= empty_file=
facts= break_setting= next_code= problems= skipped_if=
while [[ $# -gt 0 ]]; do
  case $1 in
    --screen) screen=$2 ;;
    --exit) exits=$2 ;;
    --prompt) prompt=$2 ;;
    --prompt-line) prompt_line=$2 ;;
    --text) text=$2 ;;
    --empty) empty_file=$2 ;;
    --facts) facts=$2 ;;
    --break) break_setting=$2 ;;
    --next) next_code=$2 ;;
    --problems) problems=$2 ;;
    --skipped-if) skipped_if=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
if [[ -n $prompt && -z $prompt_line ]]; then
  echo "--prompt needs --prompt-line" >&2
  exit 2
fi
if [[ -n $facts && ( -z $break_setting || -z $next_code ) ]]; then
  echo "--facts needs --break and --next" >&2
  exit 2
fi
if [[ -n $skipped_if && -f $skipped_if ]]; then
  echo "skipped: $(<"$skipped_if")"
  exit "$kSkipped"
fi

failures=0
fail() {
  echo "FAIL $case_name: $*" >&2
  failures=$((failures + 1))
}

# "17h" is hexadecimal, as the fixtures read it; "25" is decimal.
number() {
  if [[ $1 == *[hH] ]]; then echo $((16#${1%?})); else echo $(($1)); fi
}

# A file DOSBox wrote, whatever the case of its name on the host.
dos_file() {
  find "$work_dir" -maxdepth 1 -iname "$1" -print -quit
}

cell_text() {
  local character=$1 attribute=$2 glyph='?'
  if ((character >= 32 && character < 127)); then
    glyph=$(printf "\\$(printf %03o "$character")")
  fi
  printf "'%s'/%02Xh" "$glyph" "$attribute"
}

# --- what the run noted -------------------------------------------------
if [[ -n $problems && -f $problems ]]; then
  while IFS= read -r line; do fail "the run: $line"; done <"$problems"
fi

# --- exit statuses and fixture failures, from RESULTS.TXT ---------------
results=$(dos_file RESULTS.TXT)
[[ -n $results ]] || { echo "FAIL $case_name: no RESULTS.TXT in $work_dir" >&2; exit 1; }
mapfile -t lines < <(tr -d '\r' <"$results" | awk -v name="$case_name" '$1 == name')
statuses=()
for line in "${lines[@]}"; do
  if [[ $line =~ $kStatusLine ]]; then
    statuses+=("${BASH_REMATCH[1]}")
  else
    fail "fixture reported: $line"
  fi
done
if [[ "${statuses[*]}" != "$exits" ]]; then
  fail "exit statuses '${statuses[*]}', expected '$exits'"
fi

# --- the screen ---------------------------------------------------------
read -r mode rows start_attribute start_row start_column <<<"$screen"
mode=$(number "$mode") rows=$(number "$rows")
start_row=$(number "$start_row") start_column=$(number "$start_column")

before_file=$(dos_file "$case_name.BEF")
after_file=$(dos_file "$case_name.AFT")
[[ -n $before_file && -n $after_file ]] ||
  { echo "FAIL $case_name: screen dumps missing" >&2; exit 1; }
# shellcheck disable=SC2207  # od prints nothing but numbers
before=($(od -An -v -tu1 "$before_file"))
# shellcheck disable=SC2207
after=($(od -An -v -tu1 "$after_file"))

# The dump taken before the run shows that the fixture set up the screen.
columns=${before[1]}
if ((before[0] != mode || before[2] != rows)); then
  fail "screen set up as mode ${before[0]} with ${before[2]} rows, wanted mode $mode with $rows"
fi
if ((before[3] != start_row || before[4] != start_column)); then
  fail "cursor set up at ${before[3]},${before[4]}, wanted $start_row,$start_column"
fi
if ((after[0] != before[0] || after[1] != before[1] || after[2] != before[2])); then
  fail "mode/columns/rows changed from ${before[*]:0:3} to ${after[*]:0:3}"
fi
cells=$((columns * rows))
if ((${#after[@]} != kHeaderSize + 2 * cells)); then
  fail "screen dump holds ${#after[@]} bytes, expected $((kHeaderSize + 2 * cells))"
fi

if [[ -n $prompt ]]; then
  read -r prompt_row prompt_attribute scrolled cursor_row cursor_column <<<"$prompt"
  prompt_attribute=$(number "$prompt_attribute")
  if ((after[3] != cursor_row || after[4] != cursor_column)); then
    fail "cursor at ${after[3]},${after[4]}, expected $cursor_row,$cursor_column"
  fi

  # Expected: the old screen moved up by `scrolled` rows, blank rows in the
  # prompt's attribute below it, the prompt line over that.
  expected=()
  for ((cell = 0; cell < cells; ++cell)); do
    source_cell=$((cell + scrolled * columns))
    if ((source_cell < cells)); then
      expected[2 * cell]=${before[kHeaderSize + 2 * source_cell]}
      expected[2 * cell + 1]=${before[kHeaderSize + 2 * source_cell + 1]}
    else
      expected[2 * cell]=$kBlank
      expected[2 * cell + 1]=$prompt_attribute
    fi
  done
  first_prompt_cell=$((prompt_row * columns))
  for ((index = 0; index < ${#prompt_line}; ++index)); do
    cell=$((first_prompt_cell + index))
    printf -v character '%d' "'${prompt_line:index:1}"
    expected[2 * cell]=$character
    expected[2 * cell + 1]=$prompt_attribute
  done

  mismatches=0
  for ((cell = 0; cell < cells; ++cell)); do
    got_character=${after[kHeaderSize + 2 * cell]:-0}
    got_attribute=${after[kHeaderSize + 2 * cell + 1]:-0}
    if ((got_character != expected[2 * cell] || got_attribute != expected[2 * cell + 1])); then
      if ((mismatches < kMostReported)); then
        fail "row $((cell / columns)) column $((cell % columns)):" \
          "expected $(cell_text "${expected[2 * cell]}" "${expected[2 * cell + 1]}")," \
          "got $(cell_text "$got_character" "$got_attribute")"
      fi
      mismatches=$((mismatches + 1))
    fi
  done
  ((mismatches <= kMostReported)) || fail "... $mismatches cells differ in all"
fi

if [[ -n $text ]]; then
  text_cell=$((start_row * columns + start_column))
  written=
  for ((index = 0; index < ${#text}; ++index)); do
    code=${after[kHeaderSize + 2 * (text_cell + index)]:-0}
    written+=$(printf "\\$(printf %03o "$code")")
  done
  [[ $written == "$text" ]] || fail "wrote '$written', expected '$text'"
  end_cell=$((text_cell + ${#text}))
  if ((after[3] != end_cell / columns || after[4] != end_cell % columns)); then
    fail "cursor at ${after[3]},${after[4]}, expected $((end_cell / columns)),$((end_cell % columns))"
  fi
fi

# --- redirected output --------------------------------------------------
if [[ -n $empty_file ]]; then
  output=$(dos_file "$empty_file")
  if [[ -z $output ]]; then
    fail "$empty_file was not created"
  elif [[ -s $output ]]; then
    fail "$empty_file holds $(stat -c %s "$output") bytes, expected none"
  fi
fi

# --- what PRESS saw -----------------------------------------------------
if [[ -n $facts ]]; then
  if [[ ! -f $facts ]]; then
    fail "PRESS reported nothing ($facts)"
  else
    declare -A fact=()
    for pair in $(<"$facts"); do fact[${pair%%=*}]=${pair#*=}; done
    [[ ${fact[ran]:-} == 1 ]] || fail "PRESS could not run the program"
    [[ ${fact[type]:-} == 0 ]] ||
      fail "termination type ${fact[type]:-none} (1: a break ended it), expected 0"
    [[ ${fact[breaks]:-} == 0,0 ]] ||
      fail "breaks taken, in the program and in the read after it: ${fact[breaks]:-none}"
    [[ ${fact[break]:-} == "$break_setting,$break_setting" ]] ||
      fail "BREAK before and after: ${fact[break]:-none}, expected $break_setting,$break_setting"
    (((16#${fact[flag]:-80} & 0x80) == 0)) || fail "BIOS break flag left set: ${fact[flag]:-none}"
    [[ ${fact[buffer]:-} == none ]] || fail "left in the BIOS keyboard buffer: ${fact[buffer]:-?}"
    [[ ${fact[next]:-} == "$next_code" ]] ||
      fail "the next read got ${fact[next]:-nothing}, expected the key pressed after, $next_code"
  fi
fi

if ((failures > 0)); then
  echo "$case_name: FAILED" >&2
  exit 1
fi
checked="exit status ${exits// /, then }"
[[ -n $prompt ]] && checked+="; all $cells cells and the cursor"
[[ -n $text ]] && checked+="; the text and the cursor"
[[ -n $empty_file ]] && checked+="; $empty_file empty"
[[ -n $facts ]] && checked+="; ended normally, BREAK and the keyboard as they were"
echo "ok $case_name: $checked"
