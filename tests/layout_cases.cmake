# The layouts that the MS-DOS and the Windows tests both check: the screen
# a run starts with, and where the prompt must stand after it. Each host's
# tests define layout_case() and then include this file, so a row added
# here is checked on both (tests/dos/cases.cmake, tests/windows/CMakeLists.txt).
#
# layout_case(NAME TITLE SCREEN columns rows attribute row column
#             PROMPT row attribute scrolled cursor_row cursor_column)
#
# NAME is at most 8 characters: DOS names the case's dump files after it.
# TITLE says what the case shows. SCREEN: the size of the screen, and the
# attribute of the cell under the cursor where it starts; every other cell
# keeps an attribute of its own. PROMPT: the screen scrolled up by
# `scrolled` rows, the rows scrolled in blank in `attribute`, the prompt
# line laid out from the first column of `row` in `attribute`, wrapping at
# the last column, and the cursor behind it. Rows and columns count from 0;
# attributes are hexadecimal, with a trailing h.

# The prompt's attribute is the one under the cursor with foreground 9 and
# blink cleared.
layout_case(ATTR07 "attribute 07" SCREEN 80 25 07h 10 5 PROMPT 12 09h 0 12 52)
layout_case(ATTR17 "attribute 17" SCREEN 80 25 17h 3 70 PROMPT 5 19h 0 5 52)
layout_case(ATTR4F "attribute 4F" SCREEN 80 25 4Fh 0 0 PROMPT 2 49h 0 2 52)
layout_case(ATTR87 "attribute 87" SCREEN 80 25 87h 20 79 PROMPT 22 09h 0 22 52)

# Line feeds on the bottom row scroll the whole screen instead.
layout_case(BOTTOM "bottom row scrolls by two" SCREEN 80 25 07h 24 30 PROMPT 24 09h 2 24 52)
layout_case(NEARBOT "row above the bottom scrolls by one"
            SCREEN 80 25 1Eh 23 0 PROMPT 24 19h 1 24 52)

# 40 columns: the prompt wraps after "return b"; at the bottom the wrap
# itself scrolls once more.
layout_case(COL40 "40 columns wrap after return b" SCREEN 40 25 07h 5 3 PROMPT 7 09h 0 8 12)
layout_case(COL40BOT "40 columns at the bottom" SCREEN 40 25 07h 23 10 PROMPT 23 09h 2 24 12)

# 50 rows: the bottom one is row 49.
layout_case(ROWS50BT "50 rows" SCREEN 80 50 17h 49 12 PROMPT 49 19h 2 49 52)
