// What the signal handlers run, and nothing else: the handlers that put the
// terminal back when the program ends or stops, and every function they
// call. Everything declared here is async-signal-safe. restore_setup, on
// main's path, installs the handlers and keeps their state up to date.
//
//   Handler or function     Calls
//   ----------------------  --------------------------------------------------
//   on_terminating_signal   restore_and_raise
//   on_stop_signal          restore_and_raise, set_handler, apply_raw_input
//   on_continue_signal      apply_raw_input
//   restore_and_raise       restore_input_settings, restore_colour,
//                           set_handler, sigemptyset, sigaddset, sigprocmask,
//                           raise
//   restore_input_settings  tcsetattr, inside TtouBlocked
//   restore_colour          write_all, inside TtouBlocked
//   apply_raw_input         in_foreground, tcsetattr
//   in_foreground           tcgetpgrp, getpgrp
//   write_all               write
//   set_handler             memset, sigemptyset, sigaction
//   TtouBlocked             sigemptyset, sigaddset, sigprocmask (SIGTTOU
//                           blocked while it lives)
//   ErrnoKept               nothing: errno saved, and put back when it ends
//
// Of the system they call only write, tcsetattr, tcgetpgrp, getpgrp,
// sigaction, sigemptyset, sigaddset, sigprocmask, raise and memset, all on
// POSIX's list of async-signal-safe functions (signal-safety(7)). The
// handlers leave errno as the code they interrupted had it, and nothing
// here takes a lock or allocates.
#ifndef ANYKEY_CONSOLE_POSIX_SIGNAL_RESTORE_H
#define ANYKEY_CONSOLE_POSIX_SIGNAL_RESTORE_H

#include <termios.h>

#include <csignal>
#include <cstddef>

namespace console {

// What the handlers read, and all they share with main's path.
// restore_setup writes each value before the flag that makes a handler read
// it, with a signal fence in between; the flags are sig_atomic_t.
struct HandlerState {
  int screen_fd;                               // the colour goes back here; -1: none
  int input_fd;                                // the terminal the key is read from
  termios saved_input;                         // its settings, to put back
  termios raw_input;                           // its settings while the key is awaited
  volatile std::sig_atomic_t colour_changed;   // the colour is to be put back
  volatile std::sig_atomic_t waiting_for_key;  // raw input wanted
  volatile std::sig_atomic_t raw_applied;      // raw input may be in force
};
extern HandlerState g_handler_state;

// The handlers restore_setup installs. Async-signal-safe.
//
// A signal that ends the program: the terminal goes back, then the program
// ends by the same signal, so its parent sees how it ended.
void on_terminating_signal(int signal_number);
// A stop: the terminal goes back, the program stops; once it is continued
// (or the stop was discarded), raw input again.
void on_stop_signal(int signal_number);
// Continued, whatever stopped the program (SIGSTOP too): raw input again.
void on_continue_signal(int signal_number);

// Catches `signal_number` with `handler`, or gives it back its default
// (SIG_DFL). Async-signal-safe.
void set_handler(int signal_number, void (*handler)(int));

// The saved settings back on the input terminal, if raw input may be in
// force. Async-signal-safe.
void restore_input_settings();

// Raw input on the input terminal, if it is still wanted and the program is
// in the terminal's foreground. Async-signal-safe.
void apply_raw_input();

// The terminal's default colour back (kRenditionPutBack), if the colour was
// changed and not put back since. Also run at exit, and by getch once it
// has a key from the terminal. Async-signal-safe.
void restore_colour();

// Writes all of `bytes`, going on after interrupted or partial writes.
// Async-signal-safe.
bool write_all(int fd, const char *bytes, std::size_t length);

}  // namespace console

#endif
