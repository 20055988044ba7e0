// A simulated kernel for the console's terminal program, and one run of the
// program against it: the real console code, built a second time with its
// system calls redirected here (model_system.h), and a schedule of outside
// events injected at its system-call boundaries.
//
// What it simulates, after POSIX and Linux (kernel/signal.c,
// drivers/tty/tty_jobctrl.c, n_tty.c):
//
//   signals   pending and blocked sets; a signal pending twice is pending
//             once (the first sender's siginfo kept); generating SIGCONT
//             continues the process and discards pending stop signals;
//             generating a stop signal discards a pending SIGCONT; an
//             ignored signal (SIG_IGN, or SIG_DFL whose default ignores it)
//             is discarded when generated unless blocked, and when its
//             action becomes so; sigpending shows the blocked ones
//   delivery  on the way back from each system call, lowest number first:
//             SIG_DFL terminates (a stopped process only once
//             continued), stops, ignores or continues; a
//             handler runs nested on the program's stack, with sa_mask and
//             its own signal blocked, and a second signal let in by that
//             mask runs before it, as the kernel stacks its frames; the
//             first handler decides a restart: a blocking call says
//             ERESTARTSYS (read, tcsetattr) or ERESTARTNOHAND (select), and
//             is made again when no handler ran, or for ERESTARTSYS when the
//             handler has SA_RESTART, else fails with EINTR
//   terminal  its settings, its foreground process group, its input queue
//             (readable in canonical mode only once a line is complete);
//             read from the background: SIGTTIN (si_code SI_KERNEL) and
//             ERESTARTSYS, or EIO when SIGTTIN is blocked or ignored; the
//             signal raised a boundary after the look at the foreground,
//             as __tty_check_change raises it after letting go its lock;
//             tcsetattr from the background: SIGTTOU likewise, or done
//             when SIGTTOU is blocked or ignored; Ctrl-Z and Ctrl-C raise
//             SIGTSTP and SIGINT (SI_KERNEL) while ISIG is on and flush the
//             input, and are keys otherwise; Ctrl-S and Ctrl-Q hold and
//             release its output while IXON is on (and IXON turned off
//             releases it), and are keys otherwise: a write to it waits,
//             or fails with EAGAIN where it does not block; the colour, as
//             the SGR sequences written set it or put it back
//   shell     holds the terminal with its line editor's settings while the
//             program is in the background; a stop in the foreground gives
//             the terminal back to it, which keeps the job's settings; `fg`
//             puts those back (the ones it had before its line editor took
//             over, for a job never in the foreground), makes the job the
//             foreground and sends it SIGCONT; `bg` sends it SIGCONT
//   signalfd  readable while a signal of its set is pending; or ENOSYS,
//             as on systems without it
//
// Each boundary (a call's entry, its exit before delivery, and each moment
// it waits or the program stands stopped) has a number; an event is
// injected `delay` boundaries after the one before it. Where the program
// waits, or stands stopped, with no event left to come, the run ends.
#ifndef ANYKEY_TESTS_POSIX_MODEL_KERNEL_H
#define ANYKEY_TESTS_POSIX_MODEL_KERNEL_H

#include <cstdint>
#include <string>
#include <vector>

namespace model {

// What comes from outside. Signals by name come from kill(1) (SI_USER).
enum class Event : std::uint8_t {
  kKey,    // 'k' typed, in the foreground
  kCtrlZ,  // the terminal's suspend character, in the foreground
  kCtrlC,  // its interrupt character
  kCtrlS,  // its stop-output character: output held while IXON is on
  kCtrlQ,  // its start-output character: held output released
  kFg,     // the shell's fg
  kBg,     // the shell's bg, for a stopped job
  kTstp,
  kTtin,
  kTtou,
  kCont,
  kInt,
  kQuit,
  kTerm,
  kHup,
  kUsr1,
};
inline constexpr Event kAllEvents[] = {
    Event::kKey,  Event::kCtrlZ, Event::kCtrlC, Event::kCtrlS, Event::kCtrlQ, Event::kFg,
    Event::kBg,   Event::kTstp,  Event::kTtin,  Event::kTtou,  Event::kCont,  Event::kInt,
    Event::kQuit, Event::kTerm,  Event::kHup,   Event::kUsr1,
};
const char *event_name(Event event);

struct ScheduledEvent {
  Event event;
  int delay;  // boundaries after the previous event's (or the run's first)
};

struct Scenario {
  bool started_in_background;  // `anykey &`: the shell's line editor holds the terminal
  bool has_signalfd;           // else signalfd fails with ENOSYS
};

// The invariants, each checked where it can first be seen broken.
enum class Violation : std::uint8_t {
  kNone,
  kRaw,                // stopped, ended or in the background, with raw input left in force
  kShellsSettings,     // the settings put back are those of a moment the shell held the terminal
  kOtherSettings,      // any other settings than those it found in the foreground
  kColour,             // stopped or ended with the colour left changed, output not held
  kStopWithoutSignal,  // stopped with no stop signal since the last SIGCONT
  kStopLost,           // a stop signal came before the key and never stopped it
  kTermination,        // a terminating signal came before the key and did not end it so
  kKeyLost,  // the key came in the foreground (output not held) and did not end it with its code
  kRunsOn,   // runs on without waiting
};
const char *violation_name(Violation violation);

// Where a next event may go: one boundary after the last event, as the run
// saw it.
enum class Where : std::uint8_t { kEntry, kExit, kWaiting, kStopped };
struct Boundary {
  Where where;
  // What the call made here looks at or changes, besides its own arguments:
  // The signals whose state (pending, blocked, action) the call looks at
  // or changes, 1 << (each - 1): all for a wait, one for a sigaction.
  std::uint64_t signals_seen;
  bool sees_input;     // the terminal's input queue
  bool sees_output;    // whether its output is held
  bool sees_terminal;  // its settings or its foreground process group
  bool foreground;     // the program's process group is the terminal's
  bool stopped;
  std::uint64_t blocked;  // the signals blocked, 1 << (each - 1)
};

struct RunResult {
  bool applicable = true;  // every event could happen where it was put
  Violation violation = Violation::kNone;
  // The program sent a stop signal to itself with an outside event come
  // since its last look at the pending signals (sigpending): the window
  // no call closes where nothing shows a stop signal pending without
  // taking it (signal_restore.cpp says why).
  bool in_sent_again_window = false;
  // The terminal raised SIGTTIN or SIGTTOU for a call made from the
  // background once a `fg` had made the program the foreground, and
  // discarded the `fg`'s SIGCONT: the kernel's own window, which any
  // program that reads from the background meets.
  bool after_late_raise = false;
  std::string message;               // what broke, and how the run ended
  bool ended = false;                // exited or died: nothing more can come
  std::vector<Boundary> after_last;  // from the last event's boundary on
  std::string trace;                 // with_trace: each step, event or call
};

// Runs the program once, from its start, with `schedule`.
RunResult run(const Scenario &scenario, const std::vector<ScheduledEvent> &schedule,
              bool with_trace);

}  // namespace model

#endif
