// Putting the terminal back: what the screen and the keyboard tell the
// signal handlers, so that every way the program ends or stops leaves the
// terminal as it found it.
//
// Everything declared here is async-signal-safe.
#ifndef ANYKEY_CONSOLE_POSIX_TERMINAL_RESTORE_H
#define ANYKEY_CONSOLE_POSIX_TERMINAL_RESTORE_H

#include <termios.h>

#include <cstddef>

namespace console {

// Catches the signals that end or stop the program, so that each puts the
// terminal back first. Done once; a signal the parent ignored stays ignored.
void install_restore_handlers();

// The terminal the prompt goes to (-1: none); the colour is put back there.
void set_screen(int fd);
int screen();

// Writes all of `bytes`, going on after interrupted or partial writes.
bool write_all(int fd, const char *bytes, std::size_t length);

// Called around a write that changes the colour; from then on the
// terminal's default colour is put back (kRenditionPutBack) when the
// program ends or stops, or when restore_colour is called.
void colour_about_to_change();
void restore_colour();
// Whether the colour is changed, and not put back since.
bool colour_changed();

// Raw input on `fd` for as long as the program waits for its key: applied
// now when the program is in the terminal's foreground, and again whenever
// it is continued there. `saved` are the settings to put back.
void enter_raw_input(int fd, const termios &saved, const termios &raw);

// Whether raw input is (or may just have been) put in force.
bool raw_input_in_force();

// The saved settings back, and no raw input on a later continue.
void leave_raw_input();

}  // namespace console

#endif
