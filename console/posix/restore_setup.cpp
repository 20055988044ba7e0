// Installs the handlers of signal_restore and writes the state they read.
//
// A handler may come between any two statements here, so every value goes
// into g_handler_state before the flag that makes a handler read it, with
// a signal fence in between, so that the compiler does not move the value
// past the flag either.
#include "restore_setup.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "signal_restore.h"

namespace console {
namespace {

constexpr int kTerminatingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Stops that concern the terminal: Ctrl-Z (a key, though, while input is
// raw) and reading or setting the terminal from the background.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// A signal the parent had ignored stays ignored: the parent asked for that.
void catch_unless_ignored(int signal_number, void (*handler)(int)) {
  struct sigaction current;
  if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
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

void set_screen_fd(int fd) { g_handler_state.screen_fd = fd; }

int screen_fd() { return g_handler_state.screen_fd; }

void mark_colour_changed() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_handler_state.colour_changed = 1;
}

bool colour_changed() { return g_handler_state.colour_changed != 0; }

void enter_raw_input(int fd, const termios &saved, const termios &raw) {
  HandlerState &state = g_handler_state;
  state.input_fd = fd;
  state.saved_input = saved;
  state.raw_input = raw;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  state.waiting_for_key = 1;
  apply_raw_input();
}

bool raw_input_in_force() { return g_handler_state.raw_applied != 0; }

void leave_raw_input() {
  g_handler_state.waiting_for_key = 0;
  restore_input_settings();
}

}  // namespace console
