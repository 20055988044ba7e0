// Putting the terminal back: the state the signal handlers read, the
// restore paths, and the handlers themselves.
//
// All of this may run inside a signal handler. It calls async-signal-safe
// functions only, keeps errno, and shares state with the rest of the
// program through values written before a flag says they are there to be
// read, and through sig_atomic_t flags.
//
// Both the terminal settings and the colour are put back with SIGTTOU
// blocked: from the background, setting the terminal (or, under
// `stty tostop`, writing to it) would otherwise stop the program again
// in the middle of putting it back.
#include "terminal_restore.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>

#include "sgr.h"

namespace console {
namespace {

constexpr int kTerminatingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Stops that concern the terminal: Ctrl-Z (a key, though, while input is
// raw) and reading or setting the terminal from the background.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Written before the flag that makes a handler read them.
int g_screen_fd = -1;
int g_input_fd = -1;
termios g_saved_input;
termios g_raw_input;

volatile std::sig_atomic_t g_colour_changed = 0;
volatile std::sig_atomic_t g_waiting_for_key = 0;  // raw input wanted
volatile std::sig_atomic_t g_raw_applied = 0;      // raw input may be in force

// Keeps errno as it was for the code a handler interrupted.
class ErrnoKept {
 public:
  ErrnoKept() : saved_(errno) {}
  ~ErrnoKept() { errno = saved_; }

 private:
  int saved_;
};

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

void restore_terminal() {
  if (!g_raw_applied) return;
  const ErrnoKept errno_kept;
  {
    const TtouBlocked from_anywhere;
    tcsetattr(g_input_fd, TCSANOW, &g_saved_input);
  }
  g_raw_applied = 0;
}

// In the foreground process group, or on a terminal that is not the
// controlling one, where no job control applies.
bool in_foreground(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground == -1 || foreground == getpgrp();
}

// Only in the foreground: from the background the terminal belongs to
// someone else. There the program waits until its read stops it (SIGTTIN)
// and comes back here when it is continued, in the foreground or not.
// Applied whenever it is asked for, since whoever had the terminal in the
// meantime may have changed its settings.
void apply_raw_input() {
  if (!g_waiting_for_key) return;
  const ErrnoKept errno_kept;
  if (!in_foreground(g_input_fd)) return;
  // The flag goes up first: a signal that lands between the two then puts
  // back settings that may not have changed yet, which does no harm.
  g_raw_applied = 1;
  tcsetattr(g_input_fd, TCSANOW, &g_raw_input);
}

void set_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

// Puts the terminal back, then lets the signal do what it does by default:
// end the program, or stop it.
void restore_and_raise(int signal_number) {
  restore_terminal();
  restore_colour();
  set_handler(signal_number, SIG_DFL);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, signal_number);
  sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
  raise(signal_number);
}

// Ends the program by the same signal, so its parent sees how it ended.
void on_terminating_signal(int signal_number) { restore_and_raise(signal_number); }

void on_stop_signal(int signal_number) {
  const ErrnoKept errno_kept;
  restore_and_raise(signal_number);
  // Continued, or the stop was discarded (an orphaned process group).
  set_handler(signal_number, on_stop_signal);
  apply_raw_input();
}

void on_continue_signal(int) { apply_raw_input(); }

// A signal the parent had ignored stays ignored: the parent asked for that.
void catch_unless_ignored(int signal_number, void (*handler)(int)) {
  struct sigaction current;
  if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
    return;
  set_handler(signal_number, handler);
}

}  // namespace

void install_restore_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal_number : kTerminatingSignals)
    catch_unless_ignored(signal_number, on_terminating_signal);
  for (int signal_number : kStopSignals) catch_unless_ignored(signal_number, on_stop_signal);
  set_handler(SIGCONT, on_continue_signal);
  std::atexit(restore_colour);
}

void set_screen(int fd) { g_screen_fd = fd; }

int screen() { return g_screen_fd; }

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

void colour_about_to_change() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_colour_changed = 1;
}

void restore_colour() {
  if (!g_colour_changed || g_screen_fd < 0) return;
  const ErrnoKept errno_kept;
  {
    const TtouBlocked from_anywhere;
    write_all(g_screen_fd, kRenditionPutBack, sizeof kRenditionPutBack - 1);
  }
  g_colour_changed = 0;
}

bool colour_changed() { return g_colour_changed != 0; }

void enter_raw_input(int fd, const termios &saved, const termios &raw) {
  g_input_fd = fd;
  g_saved_input = saved;
  g_raw_input = raw;
  // The handlers read the settings once the flag is up; the compiler must
  // not move the copies past it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_waiting_for_key = 1;
  apply_raw_input();
}

bool raw_input_in_force() { return g_raw_applied != 0; }

void leave_raw_input() {
  g_waiting_for_key = 0;
  restore_terminal();
}

}  // namespace console
