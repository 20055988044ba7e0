# The FreeDOS package works in DOS: unpacked onto DOSBox's drive C: as an
# installer lays it out, BIN\ANYKEY.COM shows the prompt and exits with the
# key typed ahead ('a', 97), checked cell by cell by the DOS tests' own
# checker; then TYPE DOC\ANYKEY\ANYKEY.TXT shows the manual with one text
# line on each screen row, nothing wrapped or staggered: the screen's rows
# are the file's last lines.
#
# The DOS tests' runner, checker and fixtures (SCREEN, KEYS, DUMP, LEVEL.BAT)
# are built here for DOS from the release's own clone.
# Usage: freedos_dosbox.sh WORK_DIR
source "$(dirname "$0")/lib.sh"
release_of "$1"
need cmake unzip dosbox

dos_tests=$clone/tests/dos
fixtures=$scratch/dos-build
(cd "$clone" && cmake --preset dos -B "$fixtures" -DBUILD_TESTING=ON &&
  cmake --build "$fixtures" --target screen keys dump) >"$scratch/fixtures.log" 2>&1 ||
  fail "building the DOS fixtures: $(tail -20 "$scratch/fixtures.log")"

package=$scratch/package
unzip_to "$dist/ANYKEY.ZIP" "$package"

readonly kCase=PACKAGE
readonly kScreen='3 25 07h 10 5'  # 80x25 text, light grey on black, cursor at 10,5
readonly kLetterA=1E61h           # scan code and character of 'a'
# The prompt two rows below the cursor, in light blue on black (09h), the
# cursor behind it: as the DOS tests' own case for this screen has it.
readonly kPrompt='12 09h 0 12 52'
readonly kTypedScreen=TYPED.SCR
{
  printf '%s\r\n' '@ECHO OFF' \
    "SCREEN $kScreen" "IF ERRORLEVEL 1 ECHO $kCase SCREEN failed>>RESULTS.TXT" \
    "KEYS $kLetterA" "IF ERRORLEVEL 1 ECHO $kCase KEYS failed>>RESULTS.TXT" \
    "DUMP $kCase.BEF" 'BIN\ANYKEY' "CALL LEVEL.BAT $kCase" "DUMP $kCase.AFT" \
    'SCREEN 3 25 07h 0 0' 'TYPE DOC\ANYKEY\ANYKEY.TXT' "DUMP $kTypedScreen" \
    'ECHO END OF SUITE>>RESULTS.TXT' 'EXIT'
} >"$scratch/RELEASE.BAT"

work=$scratch/dosbox
bash "$dos_tests/run_dosbox.sh" vga "$work" RELEASE.BAT "$scratch/RELEASE.BAT" \
  "$fixtures/tests/dos/LEVEL.BAT" "$fixtures/SCREEN.COM" "$fixtures/KEYS.COM" "$fixtures/DUMP.COM" \
  "$package/APPINFO" "$package/BIN" "$package/DOC" "$package/SOURCE" ||
  fail "DOSBox did not run the batch to its end"
bash "$dos_tests/check_case.sh" "$work" "$kCase" --screen "$kScreen" --exit 97 \
  --prompt "$kPrompt" --prompt-line "$(<"$fixtures/tests/dos/prompt_line.txt")" || fail "BIN\\ANYKEY.COM from the package"

# The typed screen: five header bytes (mode, columns, rows, cursor row and
# column), then character and attribute of every cell. Each row's text,
# trailing blanks cut, above the cursor's row (where DOS goes on after the
# last line) must be the file's lines that end there.
dump=$(find "$work" -maxdepth 1 -iname "$kTypedScreen" -print -quit)
[[ -n $dump ]] || fail "no $kTypedScreen"
read -r columns rows cursor_row < <(od -An -v -tu1 -j1 -N3 "$dump")
((columns == 80 && rows == 25)) || fail "the typed screen is $columns x $rows, not 80 x 25"
((cursor_row == rows - 1)) || fail "TYPE left the cursor on row $cursor_row, not at the bottom"
screen_rows=$(od -An -v -tu1 -j5 "$dump" | xargs -n2 | awk '{ printf "%c", $1 }' |
  fold -w "$columns" | head -n "$cursor_row" | sed 's/ *$//')
file_rows=$(tr -d '\r' <"$package/DOC/ANYKEY/ANYKEY.TXT" | sed 's/ *$//' | tail -n "$cursor_row")
diff -u <(echo "$file_rows") <(echo "$screen_rows") ||
  fail "TYPE DOC\\ANYKEY\\ANYKEY.TXT does not show the file line by line"
grep -q '^anykey '"$version"' ' <<<"$screen_rows" || fail "the manual's last line is not on the screen"
echo "ok: BIN\\ANYKEY.COM ran in DOSBox, and TYPE showed DOC\\ANYKEY\\ANYKEY.TXT"
