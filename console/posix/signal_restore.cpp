// The signal handlers and everything they call; signal_restore.h lists it
// all, with the system's functions each one uses. Every function in this
// file is async-signal-safe, and nothing that is not reached from a
// handler belongs here.
//
// Both the terminal settings and the colour are put back with SIGTTOU
// blocked: from the background, setting the terminal (or, under
// `stty tostop`, writing to it) would otherwise stop the program again
// in the middle of putting it back.
//
// What each signal does in each phase of the program, first as a table.
// The phase is HandlerState's: Starting until getch wants raw input
// (waiting_for_key), Waiting while it does, Stopping from begin_stop to
// end_stop (phase kStopping), Ending once a terminating handler runs
// (kEnding), Done once the key is read.
//
//   phase     event                        action                               next
//   --------  ---------------------------  -----------------------------------  ---------
//   any       a terminating signal         settings and colour back, the        gone
//             (kTerminatingSignals, the    signal at SIG_DFL and sent again; a
//             realtime signals)            fault of an instruction: returned
//                                          to, so that it faults again
//   Starting, SIGTSTP, or SIGTTIN and      left pending where signalfd shows    Stopping
//   Waiting   SIGTTOU outside the          it; the next wait stops by the
//             program's terminal calls,    sender's own signal (restore_setup);
//             sent by kill                 elsewhere taken here, and the stop
//                                          signal sent again
//   Starting, SIGTSTP typed (Ctrl-Z while  taken here, and sent again           Stopping
//   Waiting   input is not raw yet)
//   Starting, SIGTTIN, SIGTTOU the         settings and colour back, the        stopped by
//   Waiting   terminal raises for the      signal left at SIG_DFL: the call,    the kernel
//             program's own read or write  made again, raises it again; in
//                                          the foreground by then (the kernel
//                                          raises it after it looks), no stop
//   Waiting   the read, in the background  settings and colour back first,      stopped by
//                                          SIGTTIN let in for it                the kernel
//   Waiting   a stop pending as the key    carried out, the key kept for the    Stopping,
//             is read                      continue                             then Done
//   Stopping  SIGCONT                      marked `continued`: the stop signal  Waiting
//                                          sent again is discarded
//   Stopping  a terminating signal         no stop; the end follows             Ending
//             pending
//   Stopping  a second stop signal         merges with the first: one stop;     Stopping
//                                          pending before the first is sent
//                                          again, it stops the program, and
//                                          none is sent
//   Starting, SIGCONT (fg, bg, kill)       stop signals caught again; in the    Waiting
//   Waiting                                foreground, the settings read anew
//                                          and raw input again (apply_raw_input)
//   Ending    SIGCONT                      blocked until the program is gone    Ending
//   Waiting   the key, end of input        colour back, raw input off           Done
//
// Signals that come together end in one state whatever their order. Each
// handler runs with the terminating signals, the stop signals and SIGCONT
// blocked (handler_mask), so none starts inside another but SIGCONT's
// inside a stop, which begin_stop lets in on purpose. The kernel's own
// rules decide the rest: a SIGCONT generated discards the stop signals
// pending, a stop signal generated discards a pending SIGCONT, a blocked
// signal stays pending until it is unblocked, and one signal pending twice
// is pending once. A terminating handler keeps SIGCONT blocked until the
// program is gone, so the SIGCONT that GNU timeout, a shell's `kill` and
// service managers send right behind SIGTERM cannot put raw input back once
// the settings are back. Raw input goes back once after a stop, in
// end_stop, unless a terminating signal is pending.
//
// Where the stop signal comes from decides whether any window is left.
// - Where it can see a signal pending without taking it, main's path keeps
//   the stop signals blocked (SIGTSTP throughout, SIGTTIN and SIGTTOU but
//   for its own reads from the background and writes of the terminal),
//   reads the key from a descriptor that never waits, and its waits stop
//   by the sender's own signal (restore_setup): no window at all.
// - SIGTTIN and SIGTTOU that the terminal raises for the program's own
//   read or write from the background come again when that call is made
//   again, so their handler puts the terminal back and leaves them to the
//   kernel at their default action: no window either.
// - Any other stop signal, one sent while the program is not waiting or
//   where nothing shows it pending, has been taken by its handler, which
//   can only stop the program by sending the same one again, to itself, at
//   its default action, while it is still blocked. A SIGCONT since the
//   handler began is handled as soon as begin_stop unblocks SIGCONT and
//   marks `continued`; the handler then discards its own signal rather
//   than stop. One pending already when it would send its own came after
//   every SIGCONT, which would have discarded it, so it stops the program
//   and none is sent. No async-signal-safe call can close what is left,
//   between the last look at the pending signals and kill: a SIGCONT
//   generated after getpid's return (the last time the kernel hands a
//   pending SIGCONT to its handler) and before kill takes the kernel's
//   signal lock is pending, not yet handled, when kill generates the stop
//   signal, which discards it, and a stop signal generated after the look
//   merges with the one sent, which a SIGCONT handled meanwhile discards.
//   The program then stops, with the terminal put back, and only a
//   further SIGCONT continues it; or it reads on. The kernel keeps no
//   trace of the discarded signal to tell. On a shared virtual machine
//   that is some microseconds while another process sends its signal
//   (tests/posix/model counts the runs it meets apart).
#include "signal_restore.h"

#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "sgr.h"

namespace console {

HandlerState g_handler_state = {-1, -1, {}, {}, 0, 0, 0, 0, kNoHandler, 0, 0, 0, 0, 0, -1};

namespace {

// Keeps errno as it was for the code a handler interrupted.
class ErrnoKept {
 public:
  ErrnoKept() : saved_(errno) {}
  ~ErrnoKept() { errno = saved_; }

 private:
  int saved_;
};

void set_blocked(int signal_number, bool blocked) {
  const sigset_t one = just(signal_number);
  sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &one, nullptr);
}

// `action` for `signal_number`, with the mask every handler runs with.
void install(int signal_number, struct sigaction *action) {
  handler_mask(&action->sa_mask);
  sigaction(signal_number, action, nullptr);
}

// `handler`, told who raised the signal, without SA_RESTART.
void catch_with_info(int signal_number, void (*handler)(int, siginfo_t *, void *)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  install(signal_number, &action);
}

}  // namespace

sigset_t just(int signal_number) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  return one;
}

bool in_foreground(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground == -1 || foreground == getpgrp();
}

// A fault raised by the kernel for an instruction of the program (si_code
// above 0); one sent by kill or sigqueue is not, and comes no more.
bool raised_by_an_instruction(int signal_number, const siginfo_t *info) {
  if (info == nullptr || info->si_code <= 0) return false;
  for (const int fault : kFaultSignals) {
    if (fault == signal_number) return true;
  }
  return false;
}

void on_terminating_signal(int signal_number, siginfo_t *info, void *) {
  const ErrnoKept errno_kept;  // for a kill that fails and returns
  g_handler_state.phase = kEnding;
  restore_input_settings();
  restore_colour();
  set_handler(signal_number, SIG_DFL);
  // The instruction runs again once this returns, and faults again.
  if (raised_by_an_instruction(signal_number, info)) return;
  set_blocked(signal_number, false);
  kill(getpid(), signal_number);
}

void on_stop_signal(int signal_number, siginfo_t *info, void *) {
  const ErrnoKept errno_kept;
  // Raised by the terminal for this program's own read, write or setting
  // from the background (the kernel's tty_check_change): the call fails
  // with EINTR once this returns (no SA_RESTART), the program makes it
  // again, and the kernel raises the signal again for it. So the terminal
  // goes back here, the signal is left at its default action, and the
  // kernel's own stop follows, with no signal sent again for a SIGCONT to
  // be lost in. SIGCONT's handler, or the wait for the key, catches it
  // again. Not SIGTSTP: the terminal raises it too (SI_KERNEL) for a
  // Ctrl-Z typed while input is not raw yet, say while the prompt's write
  // waits for output held by Ctrl-S, and that comes only once.
#ifdef SI_KERNEL
  const bool raised_for_own_call =
      info != nullptr && info->si_code == SI_KERNEL && signal_number != SIGTSTP;
#else
  (void)info;
  const bool raised_for_own_call = false;
#endif
  // A SIGTTIN sent while the program reads from the background, with
  // SIGTTIN let in for that read alone (restore_setup's read_terminal), is
  // left to the kernel so too: the read, made again at once, raises one of
  // the terminal's own, which stops the program there. Sent again, it
  // would leave a window for a SIGCONT to be lost in.
  const bool reads_from_the_background = signal_number == SIGTTIN &&
                                         g_handler_state.reading_from_the_background &&
                                         !in_foreground(g_handler_state.input_fd);
  if (raised_for_own_call || reads_from_the_background) {
    restore_input_settings();
    restore_colour();
    g_handler_state.stops_at_default |= 1 << signal_number;
    set_handler(signal_number, SIG_DFL);
    return;
  }
  carry_out_stop(signal_number, true, true);
}

void carry_out_stop(int signal_number, bool send_again, bool caught) {
  HandlerState &state = g_handler_state;
  begin_stop();
  set_handler(signal_number, SIG_DFL);
  if (!termination_pending()) {
    // One pending already came after every SIGCONT, which would have
    // discarded it: it stops the program as it is, and is not merged with
    // one sent again. One a SIGCONT has overtaken since the handler took
    // it is not sent again either: a stop signal that comes after that
    // SIGCONT still stops the program, as no discard follows.
    const bool send = send_again && !pending(signal_number) && !state.continued;
    state.continued = 0;
    // Pending until let in: a SIGCONT from here on discards it.
    if (send) kill(getpid(), signal_number);
    if (send && state.continued) {
      set_handler(signal_number, SIG_IGN);  // discards it: continued already
    } else {
      let_stop(signal_number);
    }
  }
  if (caught) {
    catch_stop(signal_number);
  } else {
    set_handler(signal_number, SIG_DFL);
  }
  end_stop();
}

void begin_stop() {
  HandlerState &state = g_handler_state;
  state.continued = 0;
  state.phase = kStopping;
  // A SIGCONT that came since the stop was asked for is handled here.
  set_blocked(SIGCONT, false);
  restore_input_settings();
  restore_colour();
}

// Stopped here, unless the signal was discarded by a SIGCONT or for an
// orphaned process group; a SIGCONT that continues the program is handled
// before this returns.
void let_stop(int signal_number) {
  set_blocked(signal_number, false);
  set_blocked(signal_number, true);
}

void end_stop() {
  set_blocked(SIGCONT, true);
  g_handler_state.phase = kNoHandler;
  if (!termination_pending()) apply_raw_input();
}

bool is_terminating(int signal_number) {
  for (const int terminating : kTerminatingSignals) {
    if (terminating == signal_number) return true;
  }
  const HandlerState &state = g_handler_state;
  return signal_number >= state.realtime_first && signal_number <= state.realtime_last;
}

bool pending(int signal_number) {
  sigset_t pending_now;
  return sigpending(&pending_now) == 0 && sigismember(&pending_now, signal_number) == 1;
}

bool termination_pending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (is_terminating(signal_number) && sigismember(&pending, signal_number) == 1) return true;
  }
  return false;
}

void on_continue_signal(int) {
  HandlerState &state = g_handler_state;
  catch_stops_at_default();
  if (state.phase == kStopping) {
    state.continued = 1;
  } else if (state.phase == kNoHandler) {
    apply_raw_input();
  }
}

// Without SA_RESTART, SIGCONT's handler above all: a read stopped from the
// background (SIGTTIN) and continued by `fg` would otherwise start again
// by itself, in the foreground, past wait_for_input, which alone watches
// for a stop signal left pending there; the program would then sit in
// that read with a SIGTSTP blocked and never stop. Failing with EINTR, the
// read goes back through the wait.
void set_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  install(signal_number, &action);
}

// Without SA_RESTART: the call a stop interrupted fails with EINTR, and
// the program's own loop decides what to do next (above, and
// restore_setup's wait_for_input).
void catch_stop(int signal_number) { catch_with_info(signal_number, on_stop_signal); }

void catch_terminating(int signal_number) { catch_with_info(signal_number, on_terminating_signal); }

void catch_stops_at_default() {
  HandlerState &state = g_handler_state;
  for (const int signal_number : kStopSignals) {
    if ((state.stops_at_default & (1 << signal_number)) != 0) catch_stop(signal_number);
  }
  state.stops_at_default = 0;
}

void handler_mask(sigset_t *mask) {
  sigemptyset(mask);
  for (const int blocked : kTerminatingSignals) sigaddset(mask, blocked);
  const HandlerState &state = g_handler_state;
  for (int blocked = state.realtime_first; blocked <= state.realtime_last; ++blocked)
    sigaddset(mask, blocked);
  for (const int blocked : kStopSignals) sigaddset(mask, blocked);
  sigaddset(mask, SIGCONT);
}

void restore_input_settings() {
  HandlerState &state = g_handler_state;
  if (!state.raw_applied) return;
  const ErrnoKept errno_kept;
  {
    const MaskChanged from_anywhere(SIG_BLOCK, just(SIGTTOU));
    tcsetattr(state.input_fd, TCSANOW, &state.saved_input);
  }
  state.raw_applied = 0;
}

// Only in the foreground: from the background the terminal belongs to
// someone else. There the program waits until its read stops it (SIGTTIN)
// and comes back here when it is continued, in the foreground or not.
// Applied whenever it is asked for, since whoever had the terminal in the
// meantime may have changed its settings.
//
// The settings to put back are read here, each time the program takes the
// terminal in the foreground: at the start a job begun with `&` finds the
// settings of whoever holds the terminal (a shell's line editor), and
// while it was stopped the shell or the user may have changed them for
// good. Only settings that are not its own raw input are taken: after a
// SIGSTOP, which nothing puts back, the terminal may still be raw.
void apply_raw_input() {
  HandlerState &state = g_handler_state;
  if (!state.waiting_for_key) return;
  const ErrnoKept errno_kept;
  if (!in_foreground(state.input_fd)) return;
  // Zeroed: musl's tcgetattr fills only the kernel's part of c_cc, and
  // what is left would make the program's own raw input look like another.
  termios found{};
  if (tcgetattr(state.input_fd, &found) == 0 && !same_settings(found, state.raw_input)) {
    state.saved_input = found;
    state.raw_input = raw_input_from(found);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ++state.settings_taken;
  }
  // Raw input only with every stop signal caught again: one left to the
  // kernel's default action would stop the program with raw input left,
  // and the SIGCONT that would have caught it again may have been
  // discarded by the very stop signal that comes next.
  catch_stops_at_default();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // The flag goes up first: a signal that lands between the two then puts
  // back settings that may not have changed yet, which does no harm.
  state.raw_applied = 1;
  tcsetattr(state.input_fd, TCSANOW, &state.raw_input);
}

termios raw_input_from(const termios &settings) {
  termios raw = settings;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ISTRIP | BRKINT | PARMRK);
  if ((raw.c_iflag & IGNCR) != 0) raw.c_iflag &= ~static_cast<tcflag_t>(IGNCR | ICRNL);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  return raw;
}

bool same_settings(const termios &a, const termios &b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
      a.c_lflag != b.c_lflag)
    return false;
  for (std::size_t i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] != b.c_cc[i]) return false;
  }
  return true;
}

void restore_colour() {
  HandlerState &state = g_handler_state;
  if (!state.colour_changed || state.screen_fd < 0) return;
  const ErrnoKept errno_kept;
  bool written;
  {
    const MaskChanged from_anywhere(SIG_BLOCK, just(SIGTTOU));
    written =
        write_all(state.screen_fd, kRenditionPutBack, sizeof kRenditionPutBack - 1, writable_soon);
  }
  // Dropped, it is still to be put back: after a stop, with the key. So it
  // is while the prompt's write, interrupted, may set it again.
  if (written && !state.colour_being_written) state.colour_changed = 0;
}

// Async-signal-safe when `wait` is.
bool write_all(int fd, const char *bytes, std::size_t length, bool (*wait)(int fd)) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait(fd)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The patience starts again with every part the terminal takes: it takes
// what room it has, so even eleven bytes may go out in parts. No call tells
// beforehand how much a terminal will take, so the one case that leaves the
// sequence cut short is a terminal that takes part of it and then nothing
// for kHeldOutputPatienceMs. One that takes nothing at all (Ctrl-S, or an
// emulator that stopped reading: its queue full) gets nothing.
bool writable_soon(int fd) {
  const long long deadline = now_ms() + kHeldOutputPatienceMs;
  for (;;) {
    const long long left = deadline - now_ms();
    if (left < 0) return false;
    timeval limit = time_limit(left);
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(fd, &writable);
    const int ready = select(fd + 1, nullptr, &writable, nullptr, &limit);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

long long now_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

timeval time_limit(long long ms) {
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(ms / 1000);
  limit.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
  return limit;
}

}  // namespace console
