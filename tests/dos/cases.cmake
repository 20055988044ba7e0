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
set(kCtrl2 0300h)

# The layouts both hosts check (tests/layout_cases.cmake), in the text mode
# of their width. Enter ends each run but for one key per start colour.
set(kModeOf80Columns 3)
set(kModeOf40Columns 1)
set(layout_key_ATTR17 ${kEscape} 27)
set(layout_key_ATTR4F ${kSpace} 32)
set(layout_key_ATTR87 ${kLetterA} 97)
function(layout_case name title)
  cmake_parse_arguments(PARSE_ARGV 2 LAYOUT "" "" "SCREEN;PROMPT")
  list(POP_FRONT LAYOUT_SCREEN columns)
  if(NOT DEFINED kModeOf${columns}Columns)
    message(FATAL_ERROR "layout ${name} (${title}): no text mode here has ${columns} columns")
  endif()
  set(typed ${kEnter} 13)  # the key, and the status it gives
  if(DEFINED layout_key_${name})
    set(typed ${layout_key_${name}})
  endif()
  list(GET typed 0 key)
  list(GET typed 1 status)
  dos_case(${name} SUITE vga SCREEN ${kModeOf${columns}Columns} ${LAYOUT_SCREEN}
           KEYS ${key} RUN ANYKEY EXIT ${status} PROMPT ${LAYOUT_PROMPT})
endfunction()
include(${PROJECT_SOURCE_DIR}/tests/layout_cases.cmake)

# 80x50: rows past 25 are ordinary rows.
dos_case(ROWS50 SUITE vga SCREEN 3 50 07h 30 0 KEYS ${kEnter}
         RUN ANYKEY EXIT 13 PROMPT 32 09h 0 32 52)

# Keys: an extended key reads as 0 and takes its scan code (3Bh) with it,
# so the next run gets the next real key; Ctrl-C is an ordinary key, and so
# is Ctrl-2 (NUL), which the BIOS gives as 0 with scan code 3, the code of
# Ctrl-C: under BREAK ON, DOS takes a 3 still waiting for a break; of two
# keys typed ahead the first ends the program and the second stays for the
# next one.
dos_case(F1 SUITE vga SCREEN 3 25 07h 10 0 KEYS ${kF1} ${kLetterA}
         RUN ANYKEY ANYKEY EXIT 0 97 PROMPT 12 09h 0 12 52)
dos_case(CTRLC SUITE vga SCREEN 3 25 07h 10 0 KEYS ${kCtrlC}
         RUN ANYKEY EXIT 3 PROMPT 12 09h 0 12 52)
dos_case(CTRL2 SUITE vga SCREEN 3 25 07h 10 0 KEYS ${kCtrl2} ${kLetterA}
         RUN ANYKEY ANYKEY EXIT 0 97 PROMPT 12 09h 0 12 52)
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

# LEVEL.BAT itself: every exit status read back, in a suite of its own,
# since it is slow under FreeDOS.
set(every_status)
set(every_run)
foreach(code RANGE 255)
  list(APPEND every_status ${code})
  list(APPEND every_run "STATUS ${code}")
endforeach()
dos_case(LEVEL SUITE levels SCREEN 3 25 07h 10 0 RUN ${every_run} EXIT ${every_status})
dos_suite(levels svga_s3)

# Keys pressed for real, on QEMU's PS/2 keyboard under FreeDOS (DOSBox has
# no way to press them): each while ANYKEY waits for it, or, with AHEAD,
# before ANYKEY has asked for anything. PRESS (fixtures/press.cpp) runs
# ANYKEY and checks that it ended normally, left BREAK as it was, the BIOS
# break flag clear and nothing in the keyboard buffer, and that the key
# pressed after it reaches the next reader (freedos.cmake).
# freedos_key_case(NAME KEY qcode EXIT status [AHEAD]); a qcode is QEMU's
# name for a key, and keys joined by + are pressed together.
freedos_key_case(ENTER KEY ret EXIT 13)
freedos_key_case(ESCAPE KEY esc EXIT 27)
freedos_key_case(LETTER KEY a EXIT 97)
freedos_key_case(SHIFTA KEY shift+a EXIT 65)
freedos_key_case(BACKSP KEY backspace EXIT 8)
freedos_key_case(TAB KEY tab EXIT 9)
freedos_key_case(CTRLC KEY ctrl+c EXIT 3)
freedos_key_case(CTRLD KEY ctrl+d EXIT 4)
freedos_key_case(CTRLZ KEY ctrl+z EXIT 26)
freedos_key_case(CTRL2 KEY ctrl+2 EXIT 0)
# Ctrl-Break: DOS turns it into a Ctrl-C for whoever reads the console.
freedos_key_case(CTRLBRK KEY ctrl+pause EXIT 3)
freedos_key_case(F1 KEY f1 EXIT 0)
freedos_key_case(F11 KEY f11 EXIT 0)
freedos_key_case(ALTX KEY alt+x EXIT 0)
# Alt-Q's scan code is 10h, the code of Ctrl-P.
freedos_key_case(ALTQ KEY alt+q EXIT 0)
freedos_key_case(GREYUP KEY up EXIT 0)
freedos_key_case(KEYPAD8 KEY kp_8 EXIT 0)
freedos_key_case(KPENTER KEY kp_enter EXIT 13)
freedos_key_case(AHCTRLC KEY ctrl+c EXIT 3 AHEAD)
freedos_key_case(AHCTRL2 KEY ctrl+2 EXIT 0 AHEAD)

freedos_suites(vga mda keys)
