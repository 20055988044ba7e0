# The cases, in the order one boot plays them. Keys are QEMU's sendkey
# names; the console turns them into bytes through its own keymap (the
# kernel's built-in US one unless KEYMAP is given). The screen is light grey
# on black, with the task's text at the start of row 5 and the cursor
# behind it, unless SCREEN says otherwise.

# --- one key, read while anykey waits: the bytes this console sends.
linux_console_case(enter KEYS ret STATUS 13)
linux_console_case(escape KEYS esc STATUS 27)
linux_console_case(letter KEYS a STATUS 97)
linux_console_case(f1 KEYS f1 STATUS 0)                      # ESC [ [ A
linux_console_case(up KEYS up STATUS 0)                      # ESC [ A
linux_console_case(ctrl_c KEYS ctrl-c STATUS 3)
linux_console_case(alt_x KEYS alt-x STATUS 0)                # ESC x: Meta as an escape prefix
linux_console_case(keypad_1_numlock KEYS num_lock kp_1 STATUS 49)
linux_console_case(keypad_1 KEYS kp_1 STATUS 0)              # NumLock off: End, ESC [ 4 ~

# --- where the prompt lands, and on what.
linux_console_case(bottom_row SCREEN black 24 80 KEYS a STATUS 97)
linux_console_case(blue SCREEN blue 5 80 KEYS ret STATUS 13)
linux_console_case(blue_bottom_row SCREEN blue 24 80 KEYS f1 STATUS 0)
# The prompt wraps at the last column; at 52 it fills the row exactly.
linux_console_case(columns_40 SCREEN black 5 40 KEYS a STATUS 97)
linux_console_case(columns_52 SCREEN black 5 52 KEYS a STATUS 97)

# --- keys behind the key: the next reader gets them, in order. Pressed one
# after the other, they may come while anykey still waits (they stay
# queued unechoed) or after it ended (the console echoes them behind the
# prompt).
linux_console_case(keys_behind KEYS a b c TYPED_CURSOR 54,7 STATUS 97 REST 6263)
# Typed while the task still ran, echoed by the console: "abc", "^[[Aa", and
# Enter, which the console's cooked input turned into a line feed.
linux_console_case(typed_ahead MODE ahead TYPED_CURSOR 14,5 KEYS a b c STATUS 97 REST 6263)
linux_console_case(typed_ahead_up MODE ahead TYPED_CURSOR 16,5 KEYS up a STATUS 0 REST 61)
linux_console_case(typed_ahead_enter MODE ahead TYPED_CURSOR 0,6 KEYS ret STATUS 13)

# --- a SIGTERM while anykey waits: it dies of it (128 + 15) and puts the
# console back first.
linux_console_case(sigterm MODE term STATUS 143)
linux_console_case(sigterm_blue SCREEN blue 24 80 MODE term STATUS 143)

# --- a real keyboard layout: German, with dead keys. The key left of 1 is
# a dead circumflex there; with e it composes U+00EA, sent as UTF-8.
linux_console_case(dead_circumflex KEYMAP de KEYS grave_accent e STATUS 234)
