# The DOS test cases. Keys are scan code and character code in one word.
# SCREEN: mode rows attribute row column. PROMPT: row attribute scrolled
# cursor_row cursor_column (see dos_case in CMakeLists.txt).
set(kEnter 1C0Dh)
set(kEscape 011Bh)
set(kSpace 3920h)
set(kLetterA 1E61h)
set(kLetterB 3062h)
set(kLetterK 256Bh)
set(kF1 3B00h)
set(kCtrlC 2E03h)

# The prompt's attribute is the one under the cursor, foreground 9, blink
# cleared; cells outside the prompt keep theirs. One key per start colour.
dos_case(ATTR07 SUITE vga SCREEN 3 25 07h 10 5 KEYS ${kEnter}
         RUN ANYKEY EXIT 13 PROMPT 12 09h 0 12 52)
dos_case(ATTR17 SUITE vga SCREEN 3 25 17h 3 70 KEYS ${kEscape}
         RUN ANYKEY EXIT 27 PROMPT 5 19h 0 5 52)
dos_case(ATTR4F SUITE vga SCREEN 3 25 4Fh 0 0 KEYS ${kSpace}
         RUN ANYKEY EXIT 32 PROMPT 2 49h 0 2 52)
dos_case(ATTR87 SUITE vga SCREEN 3 25 87h 20 79 KEYS ${kLetterA}
         RUN ANYKEY EXIT 97 PROMPT 22 09h 0 22 52)

# Line feeds on the bottom row scroll the whole screen instead.
dos_case(BOTTOM SUITE vga SCREEN 3 25 07h 24 30 KEYS ${kEnter}
         RUN ANYKEY EXIT 13 PROMPT 24 09h 2 24 52)
dos_case(NEARBOT SUITE vga SCREEN 3 25 1Eh 23 0 KEYS ${kEnter}
         RUN ANYKEY EXIT 13 PROMPT 24 19h 1 24 52)

# 40 columns: the prompt wraps after "return b"; at the bottom the wrap
# itself scrolls once more.
dos_case(COL40 SUITE vga SCREEN 1 25 07h 5 3 KEYS ${kEnter}
         RUN ANYKEY EXIT 13 PROMPT 7 09h 0 8 12)
dos_case(COL40BOT SUITE vga SCREEN 1 25 07h 23 10 KEYS ${kEnter}
         RUN ANYKEY EXIT 13 PROMPT 23 09h 2 24 12)

# 80x50: rows past 25 are ordinary rows and the bottom one is row 49.
dos_case(ROWS50 SUITE vga SCREEN 3 50 07h 30 0 KEYS ${kEnter}
         RUN ANYKEY EXIT 13 PROMPT 32 09h 0 32 52)
dos_case(ROWS50BT SUITE vga SCREEN 3 50 17h 49 12 KEYS ${kEnter}
         RUN ANYKEY EXIT 13 PROMPT 49 19h 2 49 52)

# Keys: an extended key reads as 0 and takes its scan code (3Bh) with it,
# so the next run gets the next real key; Ctrl-C is an ordinary key; of two
# keys typed ahead the first ends the program and the second stays for the
# next one.
dos_case(F1 SUITE vga SCREEN 3 25 07h 10 0 KEYS ${kF1} ${kLetterA}
         RUN ANYKEY ANYKEY EXIT 0 97 PROMPT 12 09h 0 12 52)
dos_case(CTRLC SUITE vga SCREEN 3 25 07h 10 0 KEYS ${kCtrlC}
         RUN ANYKEY EXIT 3 PROMPT 12 09h 0 12 52)
dos_case(AHEAD SUITE vga SCREEN 3 25 07h 10 0 KEYS ${kLetterA} ${kLetterB}
         RUN ANYKEY ANYKEY EXIT 97 98 PROMPT 12 09h 0 12 52)
dos_case(ARGS SUITE vga SCREEN 3 25 07h 10 0 KEYS ${kEnter}
         RUN "ANYKEY /? extra words" EXIT 13 PROMPT 12 09h 0 12 52)

# Redirection. The key typed ahead must still be waiting after a run that
# read standard input from a file (INPUT.TXT holds "xyz", EMPTY.TXT
# nothing) or from a device other than the console (NUL, which gives no
# byte at all); at the end of the input the key is Ctrl-Z, 26. Output
# redirection must not take the prompt off the screen.
dos_case(STDIN SUITE vga SCREEN 3 25 07h 10 0 KEYS ${kLetterK}
         RUN "ANYKEY <INPUT.TXT" ANYKEY EXIT 120 107 PROMPT 12 09h 0 12 52)
dos_case(STDINEND SUITE vga SCREEN 3 25 07h 10 0 KEYS ${kLetterK}
         RUN "ANYKEY <EMPTY.TXT" ANYKEY EXIT 26 107 PROMPT 12 09h 0 12 52)
dos_case(STDINNUL SUITE vga SCREEN 3 25 07h 10 0 KEYS ${kLetterK}
         RUN "ANYKEY <NUL" ANYKEY EXIT 26 107 PROMPT 12 09h 0 12 52)
dos_case(STDOUT SUITE vga SCREEN 3 25 07h 10 0 KEYS ${kEnter}
         RUN "ANYKEY >OUT.TXT" EXIT 13 PROMPT 12 09h 0 12 52 EMPTY OUT.TXT)
dos_case(STDOUTNL SUITE vga SCREEN 3 25 07h 10 0 KEYS ${kEnter}
         RUN "ANYKEY >NUL" EXIT 13 PROMPT 12 09h 0 12 52)

# The directives of cprintf, which the prompt's own texts do not use.
dos_case(FORMAT SUITE vga SCREEN 3 25 07h 7 4 RUN FORMAT EXIT 37
         TEXT "-42 -2147483648 4294967295 beef Zok %")

dos_suite(vga svga_s3)

# Mode 7, the monochrome adapter: text memory at B000h, and a BIOS that
# keeps no row count, so 25 rows.
dos_case(MONO SUITE mda SCREEN 7 25 07h 10 5 KEYS ${kEnter}
         RUN ANYKEY EXIT 13 PROMPT 12 09h 0 12 52)
dos_case(MONOBOT SUITE mda SCREEN 7 25 70h 24 0 KEYS ${kEnter}
         RUN ANYKEY EXIT 13 PROMPT 24 79h 2 24 52)

dos_suite(mda hercules)
