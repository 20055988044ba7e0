// The signal handlers and everything they call; signal_restore.h lists it
// all, with the system's functions each one uses. Every function in this
// file is async-signal-safe, and nothing that is not reached from a
// handler belongs here.
//
// Both the terminal settings and the colour are put back with SIGTTOU
// blocked: from the background, setting the terminal (or, under
// `stty tostop`, writing to it) would otherwise stop the program again
// in the middle of putting it back.
#include "signal_restore.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sgr.h"

namespace console {

HandlerState g_handler_state = {-1, -1, {}, {}, 0, 0, 0};

namespace {

// Keeps errno as it was for the code a handler interrupted.
// Async-signal-safe.
class ErrnoKept {
 public:
  ErrnoKept() : saved_(errno) {}
  ~ErrnoKept() { errno = saved_; }

 private:
  int saved_;
};

// Async-signal-safe.
class TtouBlocked {
 public:
  TtouBlocked() {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &previous_);
  }
  ~TtouBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// In the foreground process group, or on a terminal that is not the
// controlling one, where no job control applies. Async-signal-safe.
bool in_foreground(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground == -1 || foreground == getpgrp();
}

// Puts the terminal back, then lets the signal do what it does by default:
// end the program, or stop it. Async-signal-safe.
void restore_and_raise(int signal_number) {
  restore_input_settings();
  restore_colour();
  set_handler(signal_number, SIG_DFL);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, signal_number);
  sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
  raise(signal_number);
}

}  // namespace

// Async-signal-safe.
void on_terminating_signal(int signal_number) {
  const ErrnoKept errno_kept;  // for a raise that fails and returns
  restore_and_raise(signal_number);
}

// Async-signal-safe.
void on_stop_signal(int signal_number) {
  const ErrnoKept errno_kept;
  restore_and_raise(signal_number);
  // Continued, or the stop was discarded (an orphaned process group).
  set_handler(signal_number, on_stop_signal);
  apply_raw_input();
}

// Async-signal-safe.
void on_continue_signal(int) { apply_raw_input(); }

// Async-signal-safe.
void set_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

// Async-signal-safe.
void restore_input_settings() {
  HandlerState &state = g_handler_state;
  if (!state.raw_applied) return;
  const ErrnoKept errno_kept;
  {
    const TtouBlocked from_anywhere;
    tcsetattr(state.input_fd, TCSANOW, &state.saved_input);
  }
  state.raw_applied = 0;
}

// Only in the foreground: from the background the terminal belongs to
// someone else. There the program waits until its read stops it (SIGTTIN)
// and comes back here when it is continued, in the foreground or not.
// Applied whenever it is asked for, since whoever had the terminal in the
// meantime may have changed its settings. Async-signal-safe.
void apply_raw_input() {
  HandlerState &state = g_handler_state;
  if (!state.waiting_for_key) return;
  const ErrnoKept errno_kept;
  if (!in_foreground(state.input_fd)) return;
  // The flag goes up first: a signal that lands between the two then puts
  // back settings that may not have changed yet, which does no harm.
  state.raw_applied = 1;
  tcsetattr(state.input_fd, TCSANOW, &state.raw_input);
}

// Async-signal-safe.
void restore_colour() {
  HandlerState &state = g_handler_state;
  if (!state.colour_changed || state.screen_fd < 0) return;
  const ErrnoKept errno_kept;
  {
    const TtouBlocked from_anywhere;
    write_all(state.screen_fd, kRenditionPutBack, sizeof kRenditionPutBack - 1);
  }
  state.colour_changed = 0;
}

// Async-signal-safe.
bool write_all(int fd, const char *bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace console
