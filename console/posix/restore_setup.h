// Making sure the terminal goes back as it was, on every way the program
// ends or stops: what the screen and the keyboard call, on main's path, to
// install the handlers of signal_restore.h and to tell them what to put
// back.
//
// None of this runs in a signal handler, and none of it needs to be
// async-signal-safe: install_restore_handlers calls std::atexit.
#ifndef ANYKEY_CONSOLE_POSIX_RESTORE_SETUP_H
#define ANYKEY_CONSOLE_POSIX_RESTORE_SETUP_H

#include <sys/time.h>
#include <sys/types.h>
#include <termios.h>

#include <csignal>
#include <cstddef>

namespace console {

// Catches the signals that end or stop the program, so that each puts the
// terminal back first, and puts the colour back at exit. Done once; a
// signal the parent ignored stays ignored. SIGTSTP, where the system can
// show it pending without taking it (Linux), is blocked and left pending
// instead, and the waits below carry the stop out.
void install_restore_handlers();

// Catches the terminating signals install_restore_handlers held blocked
// (kCaughtBeforeThePrompt says why), and lets them in. Done once, before
// raw input.
void catch_the_other_endings();

// select(2) on `fd` for reading, for at most `limit` (null: no limit). A
// SIGTSTP left pending meanwhile is carried out here: the terminal goes
// back, the program stops by that very signal, and once it is continued
// raw input comes back; that answers -1 with EINTR, as a signal does.
// Otherwise select's answer for `fd` alone.
int select_input(int fd, timeval *limit);

// A wait for write_all (signal_restore.h) on the screen: as long as the
// terminal takes nothing, carrying out a stop asked for meanwhile. Says
// whether the terminal takes more.
bool writable_at_last(int fd);

// Before a read that waits for `fd`: in the foreground, puts raw input
// back if a stop left it off, and where SIGTSTP is left pending, waits in
// select_input until `fd` has something to read. Anywhere else it returns
// at once, and the read waits; from the background the read stops the
// program (SIGTTIN), as it stops any reader.
void wait_for_input(int fd);

// The program's own read of `fd`, and its write of all of `bytes` to the
// screen (write_all, waiting with writable_at_last). Where the waits
// watch for stop signals, the read of standard input's terminal never
// waits, a stop asked for before it or during it is carried out around
// it (a read with nothing then fails with EINTR), and SIGTTIN is let in
// for it only where the program may be in the background; SIGTTOU is let
// in for the write under `stty tostop`. The terminal raises them for
// those from the background; the rest of the time they stay blocked.
ssize_t read_terminal(int fd, void *buffer, std::size_t size);
bool write_terminal(int fd, const char *bytes, std::size_t length);

// The descriptor of the terminal the prompt goes to (-1: none); the colour
// is put back there.
void set_screen_fd(int fd);
int screen_fd();

// Called around a write that changes the colour; from its start on the
// terminal's default colour is put back (restore_colour) when the program
// ends or stops, or when getch has a key from the terminal. Until its end a
// stop that puts the colour back still leaves it to be put back: the
// write, resumed, may set it again.
void begin_colour_write();
void end_colour_write();
// Whether the colour is changed, and not put back since.
bool colour_changed();

// Raw input on `fd` for as long as the program waits for its key: applied
// now when the program is in the terminal's foreground, and again whenever
// it is continued there. The settings put back are those found there each
// time (apply_raw_input).
void enter_raw_input(int fd);

// Whether raw input is (or may just have been) put in force.
bool raw_input_in_force();

// The settings raw input was last made from (those put back) and raw
// input's own, copied into `cooked` and `raw` if they were read anew since
// `seen` was last given back (0 at first); left as they are otherwise, so
// that the keyboard can ask before every byte: SIGCONT's handler reads
// them anew whenever the program takes the terminal again. Says whether
// they were copied.
bool input_settings_since(std::sig_atomic_t &seen, termios &cooked, termios &raw);

// The saved settings back, and no raw input on a later continue.
void leave_raw_input();

}  // namespace console

#endif
