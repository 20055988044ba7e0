// Installs the handlers of signal_restore and writes the state they read.
//
// A handler may come between any two statements here, so every value goes
// into g_handler_state before the flag that makes a handler read it, with
// a signal fence in between, so that the compiler does not move the value
// past the flag either.
#include "restore_setup.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

// Where the system can show a signal pending without taking it: Linux's
// signalfd. A build may leave it out (ANYKEY_SIGNALFD off), to run here the
// code the BSDs and macOS run.
#if defined(__linux__) && !defined(ANYKEY_NO_SIGNALFD)
#define ANYKEY_WATCHES_PENDING_STOPS 1
#include <sys/signalfd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "signal_restore.h"

namespace console {
namespace {

// What main's path keeps for its waits and its own calls of the terminal,
// all in one place; no handler reads it (HandlerState is theirs).
struct WaitState {
  // Readable while a stop signal watched is pending; -1 where none is.
  int pending_stop_fd = -1;
  // Where stop signals are left pending: standard input's terminal,
  // opened again as an open file description of the program's own that
  // does not block (-1: none), so that no read of the key ever waits where
  // a stop left pending cannot reach it.
  int input_reader = -1;
  // The stop signals the waits below watch for, and of them those let in
  // for the program's own reads from the background and writes of the
  // terminal.
  sigset_t watched_stops;
  sigset_t let_in_for_terminal_calls;
  // The terminating signals caught only once the prompt is out, held
  // blocked until then; not those the parent left blocked, which stay so.
  sigset_t held_until_caught;
};
WaitState g_waits;

// The signals the handlers block while they run (handler_mask), blocked
// on main's path too where it does what they do.
sigset_t handlers_signals() {
  sigset_t signals;
  handler_mask(&signals);
  return signals;
}

// A signal the parent had ignored stays ignored: the parent asked for that.
bool ignored(int signal_number) {
  struct sigaction current;
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

bool caught_before_the_prompt(int signal_number) {
  for (const int caught : kCaughtBeforeThePrompt) {
    if (caught == signal_number) return true;
  }
  return false;
}

void hold_the_other_endings() {
  sigset_t blocked;
  sigemptyset(&g_waits.held_until_caught);
  if (sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0) return;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (is_terminating(signal_number) && !caught_before_the_prompt(signal_number) &&
        sigismember(&blocked, signal_number) != 1)
      sigaddset(&g_waits.held_until_caught, signal_number);
  }
  sigprocmask(SIG_BLOCK, &g_waits.held_until_caught, nullptr);
}

#ifdef ANYKEY_WATCHES_PENDING_STOPS
// `fd` clear of the standard streams, which may be closed (screen.cpp):
// else it would pass for one of them from then on. -1 stays -1.
int clear_of_the_standard_streams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

// Standard input's terminal as an open file description of its own, not
// blocking, or -1. The flag is this program's alone: the shell shares
// standard input's. Not for a file, which opened again would start over
// at its beginning.
int open_input_reader() {
  return clear_of_the_standard_streams(
      open("/proc/self/fd/0", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
}
#endif

// A stop signal that is caught has been taken, and the handler can only
// stop the program by sending one again, which discards a SIGCONT sent in
// the meantime (signal_restore.cpp). Left blocked and pending instead, the
// sender's own signal stops the program once the terminal is back, and a
// SIGCONT that comes first discards it, as the kernel's rules have it. That
// needs a way to see it pending without taking it: Linux's signalfd, never
// read; and reads that never wait, so that the waits, which watch it, are
// the only place the program waits (g_waits.input_reader): a read that waited
// in the foreground, its terminal not raw yet, would sit there with the
// stop blocked. Without such a reader (take_input_reader) the handlers
// stop the program, as where there is no signalfd.
//
// SIGTSTP stays blocked throughout, at its default action. SIGTTIN and
// SIGTTOU are blocked too, but for a read from the background
// (read_terminal) and the program's own writes of the terminal
// (TerminalStopLetIn), and keep their handler: for those the terminal
// raises them, and blocked they would make the read fail (EIO) or let the
// write through under `stty tostop`. So one sent before the first wait
// waits for it, rather than be taken by a handler. A stop signal the
// parent left blocked stays so, and is not watched. Says whether the stop
// signals are left pending so.
bool leave_stops_pending() {
#ifdef ANYKEY_WATCHES_PENDING_STOPS
  sigemptyset(&g_waits.watched_stops);
  sigemptyset(&g_waits.let_in_for_terminal_calls);
  sigset_t previous;
  if (sigprocmask(SIG_BLOCK, nullptr, &previous) != 0) return false;
  for (const int signal_number : kStopSignals) {
    if (ignored(signal_number) || sigismember(&previous, signal_number) == 1) continue;
    sigaddset(&g_waits.watched_stops, signal_number);
    if (signal_number != SIGTSTP) sigaddset(&g_waits.let_in_for_terminal_calls, signal_number);
  }
  const int fd = clear_of_the_standard_streams(
      signalfd(-1, &g_waits.watched_stops, SFD_NONBLOCK | SFD_CLOEXEC));
  if (fd < 0) return false;
  g_waits.pending_stop_fd = fd;
  sigprocmask(SIG_BLOCK, &g_waits.watched_stops, nullptr);
  return true;
#else
  return false;
#endif
}

// A stop signal left pending: the stop handler's sequence, with the
// handlers' signals blocked as they are in a handler, but with no signal
// sent again, so nothing is left for a SIGCONT to be lost in. SIGTTIN and
// SIGTTOU keep their handler, for the terminal's own; SIGTSTP has none.
void stop_as_asked(int signal_number) {
  const MaskChanged as_in_a_handler(SIG_BLOCK, handlers_signals());
  carry_out_stop(signal_number, false, signal_number != SIGTSTP);
}

// The stop signals watched that are pending, carried out one by one.
// Says whether there was any.
bool carry_out_pending_stops() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  bool any = false;
  for (const int signal_number : kStopSignals) {
    if (sigismember(&g_waits.watched_stops, signal_number) == 1 &&
        sigismember(&pending, signal_number) == 1) {
      stop_as_asked(signal_number);
      any = true;
    }
  }
  return any;
}

// select(2) on `fd`, for reading or for writing, and on the stop signals
// left pending. select rather than poll: poll does not work on terminal
// devices everywhere.
int select_carrying_out_stops(int fd, bool for_writing, timeval *limit) {
  fd_set readable;
  fd_set writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  fd_set &for_fd = for_writing ? writable : readable;
  FD_SET(fd, &for_fd);
  sigset_t previous;
  if (g_waits.pending_stop_fd >= 0) {
    FD_SET(g_waits.pending_stop_fd, &readable);
    sigprocmask(SIG_BLOCK, &g_waits.let_in_for_terminal_calls, &previous);
  }
  const int ready =
      select(std::max(fd, g_waits.pending_stop_fd) + 1, &readable, &writable, nullptr, limit);
  const int select_errno = errno;
  bool stopped = false;
  if (g_waits.pending_stop_fd >= 0) {
    stopped = carry_out_pending_stops();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }
  if (stopped) {
    errno = EINTR;
    return -1;
  }
  errno = select_errno;
  return ready > 0 && !FD_ISSET(fd, &for_fd) ? 0 : ready;
}

// Whether a write to the terminal of `fd` from the background stops the
// writer (stty tostop): only then does the terminal raise SIGTTOU for it.
bool writes_stop_from_the_background(int fd) {
  termios settings;
  return tcgetattr(fd, &settings) == 0 && (settings.c_lflag & TOSTOP) != 0;
}

// Before the first read of standard input's terminal, after the prompt,
// which the open would delay: its reader that never waits. Where it
// cannot be opened, the stop signals are left to their handlers from here
// on, as where there is no signalfd; one pending meets its handler as it
// is let in.
void take_input_reader(int fd) {
#ifdef ANYKEY_WATCHES_PENDING_STOPS
  if (g_waits.pending_stop_fd < 0 || g_waits.input_reader >= 0 || fd != STDIN_FILENO) return;
  g_waits.input_reader = open_input_reader();
  if (g_waits.input_reader >= 0) return;
  {
    const MaskChanged as_in_a_handler(SIG_BLOCK, handlers_signals());
    close(g_waits.pending_stop_fd);
    g_waits.pending_stop_fd = -1;
    for (const int signal_number : kStopSignals) {
      if (sigismember(&g_waits.watched_stops, signal_number) == 1) catch_stop(signal_number);
    }
  }
  sigprocmask(SIG_UNBLOCK, &g_waits.watched_stops, nullptr);
#else
  (void)fd;
#endif
}

// In the foreground, waiting for the key: raw input in force, and the stop
// signals caught. Both are the SIGCONT handler's to restore after a stop,
// but the kernel raises SIGTTIN for a read from the background after it
// has looked at the terminal's foreground, and a `fg` in between has its
// SIGCONT discarded by that SIGTTIN (kernel/signal.c's prepare_signal):
// then the program finds itself in the foreground with no SIGCONT to tell
// it, and the terminal put back by the SIGTTIN's handler.
void be_ready_for_the_key() {
  HandlerState &state = g_handler_state;
  if (state.stops_at_default == 0 && (!state.waiting_for_key || state.raw_applied)) return;
  const MaskChanged as_in_a_handler(SIG_BLOCK, handlers_signals());
  catch_stops_at_default();
  if (!state.raw_applied) apply_raw_input();
}

// From the background, the read is to stop the program as it stops any
// reader: the settings and the colour go back first, and SIGTTIN is let
// in, with SIGCONT held off until the read is over. Its handler takes the
// terminal's SIGTTIN (signal_restore.cpp), which can discard the SIGCONT
// of a `fg` that came as the kernel raised it, and the read is made again
// where the program is now.
ssize_t read_from_the_background(int reader, void *buffer, std::size_t size) {
  const MaskChanged continue_held(SIG_BLOCK, just(SIGCONT));
  restore_input_settings();
  restore_colour();
  g_handler_state.reading_from_the_background = 1;
  ssize_t n;
  {
    const MaskChanged ttin_let_in(SIG_UNBLOCK, just(SIGTTIN));
    n = read(reader, buffer, size);
  }
  g_handler_state.reading_from_the_background = 0;
  return n;
}

}  // namespace

void install_restore_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
#ifdef SIGRTMIN
  g_handler_state.realtime_first = SIGRTMIN;
  g_handler_state.realtime_last = SIGRTMAX;
#endif
  // SIGCONT's handler first: a stop handler that runs before it would not
  // see a SIGCONT that overtook its stop (carry_out_stop).
  set_handler(SIGCONT, on_continue_signal);
  for (const int signal_number : kCaughtBeforeThePrompt) {
    if (!ignored(signal_number)) catch_terminating(signal_number);
  }
  hold_the_other_endings();
  const bool stops_left_pending = leave_stops_pending();
  for (int signal_number : kStopSignals) {
    if (ignored(signal_number) || (stops_left_pending && signal_number == SIGTSTP)) continue;
    catch_stop(signal_number);
  }
  std::atexit(restore_colour);
}

void catch_the_other_endings() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (is_terminating(signal_number) && !caught_before_the_prompt(signal_number) &&
        !ignored(signal_number))
      catch_terminating(signal_number);
  }
  sigprocmask(SIG_UNBLOCK, &g_waits.held_until_caught, nullptr);
}

int select_input(int fd, timeval *limit) { return select_carrying_out_stops(fd, false, limit); }

// A write that waits is no longer on the way to a prompt shown at once:
// the signals held until then are caught now, so that they end the
// program while the terminal takes nothing, as the others do.
bool writable_at_last(int fd) {
  catch_the_other_endings();
  for (;;) {
    const int ready = select_carrying_out_stops(fd, true, nullptr);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

void wait_for_input(int fd) {
  while (in_foreground(fd)) {
    be_ready_for_the_key();
    if (g_waits.pending_stop_fd < 0) return;
    if (select_input(fd, nullptr) >= 0 || errno != EINTR) return;
  }
}

// With stops left pending, the read never waits (g_waits.input_reader),
// and a stop asked for before it or while it took its bytes is carried
// out after it, by the sender's own signal: the key read is kept for the
// continue. In the foreground, with raw input, that is all, and SIGTTIN
// stays blocked: nothing raises it there, and one sent stays pending for
// the waits. Otherwise the program may be in the background, or be there
// unawares (a read with SIGTTIN blocked then fails with EIO, as it does
// once the terminal hangs up), and reads from there.
ssize_t read_terminal(int fd, void *buffer, std::size_t size) {
  // A file or a pipe: no terminal, no job control.
  if (g_waits.pending_stop_fd < 0 || g_waits.input_reader < 0 || fd != STDIN_FILENO)
    return read(fd, buffer, size);
  const int reader = g_waits.input_reader;
  const bool raw = raw_input_in_force();
  ssize_t n = raw ? read(reader, buffer, size) : -1;
  int read_errno = errno;
  // EIO with raw input: sent to the background unawares, or hung up; the
  // read from there tells which, whatever a `fg` has done since.
  if (!raw || (n < 0 && read_errno == EIO)) {
    n = sigismember(&g_waits.watched_stops, SIGTTIN) == 1
            ? read_from_the_background(reader, buffer, size)
            : read(reader, buffer, size);
    read_errno = errno;
  }
  if (carry_out_pending_stops() && n <= 0) {
    errno = EINTR;
    return -1;
  }
  errno = read_errno;
  return n;
}

// SIGTTOU let in for the write, where the terminal raises it for a write
// from the background (`stty tostop`) and it is watched; a stop asked for
// before it is carried out first, by the sender's own signal, rather than
// let in to its handler.
bool write_terminal(int fd, const char *bytes, std::size_t length) {
  if (g_waits.pending_stop_fd < 0 ||
      sigismember(&g_waits.let_in_for_terminal_calls, SIGTTOU) != 1 ||
      !writes_stop_from_the_background(fd))
    return write_all(fd, bytes, length, writable_at_last);
  carry_out_pending_stops();
  const MaskChanged ttou_let_in(SIG_UNBLOCK, just(SIGTTOU));
  return write_all(fd, bytes, length, writable_at_last);
}

void set_screen_fd(int fd) { g_handler_state.screen_fd = fd; }

int screen_fd() { return g_handler_state.screen_fd; }

void begin_colour_write() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_handler_state.colour_changed = 1;
  g_handler_state.colour_being_written = 1;
}

void end_colour_write() {
  g_handler_state.colour_being_written = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool colour_changed() { return g_handler_state.colour_changed != 0; }

// With the handlers' signals blocked: SIGCONT's handler writes the
// settings too (apply_raw_input).
void enter_raw_input(int fd) {
  HandlerState &state = g_handler_state;
  take_input_reader(fd);
  const MaskChanged as_in_a_handler(SIG_BLOCK, handlers_signals());
  state.input_fd = fd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  state.waiting_for_key = 1;
  apply_raw_input();
}

bool raw_input_in_force() { return g_handler_state.raw_applied != 0; }

bool input_settings_since(std::sig_atomic_t &seen, termios &cooked, termios &raw) {
  HandlerState &state = g_handler_state;
  if (state.settings_taken == seen) return false;
  const MaskChanged as_in_a_handler(SIG_BLOCK, handlers_signals());
  seen = state.settings_taken;
  cooked = state.saved_input;
  raw = state.raw_input;
  return true;
}

void leave_raw_input() {
  g_handler_state.waiting_for_key = 0;
  restore_input_settings();
}

}  // namespace console
