// The simulated kernel (kernel.h says what it simulates) and the system
// calls the console makes, as model_system.h redirects them.
//
// The program runs on the caller's own stack: a system call is a plain call
// into this file, and a handler is called from here on its way back,
// nested, as the kernel does on the return to user space. So the program
// moves only inside its own calls, and every run is the same for the same
// schedule. A run ends by jumping back to run()'s start: the program exited
// or died, or it waits (or stands stopped) with nothing left to come.
#include "kernel.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>

#include "sgr.h"

namespace model {
namespace {

// The calls, for the boundaries' record: what a boundary is inside of.
enum Call : std::uint8_t {
  kRead,
  kWrite,
  kSelect,
  kTcgetattr,
  kTcsetattr,
  kTcgetpgrp,
  kTcgetsid,
  kGetpgrp,
  kGetpid,
  kGetsid,
  kKill,
  kSigaction,
  kSigprocmask,
  kSigpending,
  kSignalfd,
  kIoctl,
  kFcntl,
  kIsatty,
  kOpen,
  kClose,
  kClockGettime,
  kStopped,
};
const char *const kCallNames[] = {
    "read",   "write",  "select", "tcgetattr", "tcsetattr",     "tcgetpgrp",  "tcgetsid", "getpgrp",
    "getpid", "getsid", "kill",   "sigaction", "sigprocmask",   "sigpending", "signalfd", "ioctl",
    "fcntl",  "isatty", "open",   "close",     "clock_gettime", "(stopped)",
};

constexpr Where kEntry = Where::kEntry;
constexpr Where kExit = Where::kExit;
constexpr Where kWaiting = Where::kWaiting;
constexpr Where kStandingStopped = Where::kStopped;

// What each call looks at, for Boundary.
bool sees_signals(Call call) {
  switch (call) {
    case kRead:
    case kSelect:
    case kTcsetattr:
    case kKill:
    case kSigaction:
    case kSigprocmask:
    case kSigpending:
    case kSignalfd:
    case kStopped:
      return true;
    default:
      return false;
  }
}
bool sees_input(Call call) {
  return call == kRead || call == kSelect || call == kIoctl || call == kTcsetattr;
}
bool sees_terminal(Call call) {
  return call == kRead || call == kTcgetattr || call == kTcsetattr || call == kTcgetpgrp ||
         call == kSelect || call == kStopped;
}

constexpr pid_t kProgramPid = 100;  // its own process group, too
constexpr pid_t kShellPid = 10;     // the shell's process group and session
constexpr int kTerminalFds = 3;     // standard input, output and error
constexpr int kMaxFds = 16;
constexpr int kMaxSignal = 64;
constexpr unsigned char kKeyByte = 'k';
// A run that passes this many boundaries without the schedule ending it
// runs on without waiting for anything.
constexpr int kMostBoundaries = 4000;
constexpr unsigned short kColumns = 80;
constexpr unsigned short kRows = 24;

// A blocking call that a signal interrupted, as the kernel's own codes.
enum Restart { kNoRestart, kRestartSys, kRestartNoHand };

using Sigset = std::uint64_t;
Sigset bit(int signal_number) { return Sigset{1} << (signal_number - 1); }
const Sigset kStopSignalSet = bit(SIGTSTP) | bit(SIGTTIN) | bit(SIGTTOU) | bit(SIGSTOP);
const Sigset kUnblockable = bit(SIGKILL) | bit(SIGSTOP);

enum class DefaultAction { kTerminate, kStop, kIgnore, kContinue };
DefaultAction default_action(int signal_number) {
  switch (signal_number) {
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGSTOP:
      return DefaultAction::kStop;
    case SIGCONT:
      return DefaultAction::kContinue;
    case SIGCHLD:
    case SIGWINCH:
    case SIGURG:
      return DefaultAction::kIgnore;
    default:
      return DefaultAction::kTerminate;
  }
}

// Who generated a signal: the invariants count only what came from outside
// (and from the terminal), not the program's signals to itself.
enum class Source { kOutside, kTerminal, kProgram };

enum class FdKind { kClosed, kTerminal, kSignalfd };
struct Fd {
  FdKind kind;
  int flags;
  Sigset watched;  // a signalfd's
};

// The settings a terminal has before any line editor: cooked, echoing,
// with the job-control characters.
termios cooked_settings() {
  termios t{};
  t.c_iflag = ICRNL | IXON | BRKINT | IMAXBEL;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | B38400;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
  t.c_cc[VINTR] = 3;
  t.c_cc[VQUIT] = 28;
  t.c_cc[VERASE] = 127;
  t.c_cc[VKILL] = 21;
  t.c_cc[VEOF] = 4;
  t.c_cc[VSUSP] = 26;
  t.c_cc[VMIN] = 1;
  return t;
}

// What a shell's line editor leaves in force while it holds the terminal
// (busybox ash's: those put back by a program that took the settings of
// the wrong moment, started with &).
termios line_editor_settings() {
  termios t = cooked_settings();
  t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO);
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  return t;
}

bool same_settings(const termios &a, const termios &b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct Kernel {
  Scenario scenario{};
  std::vector<ScheduledEvent> schedule;
  std::size_t next_event = 0;
  int since_last = -1;  // boundaries since the last event's
  int boundaries = 0;
  bool with_trace = false;
  std::jmp_buf run_over;
  RunResult result;

  // The process.
  bool stopped = false;
  bool ended = false;
  Sigset pending = 0;
  Sigset blocked = 0;
  int pending_code[kMaxSignal + 1] = {};
  struct sigaction actions[kMaxSignal + 1] = {};
  Fd fds[kMaxFds] = {};
  std::vector<void (*)()> at_exit;
  long long clock_ms = 1000;
  int handler_depth = 0;

  // The terminal and the shell.
  termios settings{};
  bool settings_by_program = false;
  pid_t foreground = kProgramPid;
  std::deque<unsigned char> input;
  bool colour_changed = false;
  bool output_held = false;  // Ctrl-S
  // A write found the output held since the colour last went back: the
  // program may have given the colour up until the key.
  bool write_refused = false;
  bool has_job_settings = false;
  termios job_settings{};
  termios expected{};  // as the program found the terminal in the foreground

  // The signals the call about to be made concerns, where it says
  // (sigaction, sigprocmask); else sees_signals decides.
  bool call_signals_known = false;
  Sigset call_signals = 0;

  // What the invariants keep count of.
  bool key_arrived = false;
  int key_code = -1;
  bool stop_since_continue = false;  // a stop signal since the last SIGCONT
  bool stop_due = false;             // one came before the key, not yet carried out
  Sigset terminations_due = 0;       // terminating signals that came before the key
  Sigset terminations_sent = 0;      // and all that came
  bool outside_since_look = false;   // an event since the program's last sigpending
};
Kernel *k = nullptr;

// SIGTSTP, or SIGRTMIN+n for the realtime signals, as the system numbers
// them.
std::string signal_name(int signal_number) {
  const char *abbreviation = sigabbrev_np(signal_number);
  if (abbreviation != nullptr) return std::string("SIG") + abbreviation;
  return "SIGRTMIN+" + std::to_string(signal_number - SIGRTMIN);
}

void note(const std::string &line) {
  if (!k->with_trace) return;
  k->result.trace.append(static_cast<std::size_t>(k->handler_depth) * 2 + 2, ' ');
  k->result.trace += line;
  k->result.trace += '\n';
}

[[noreturn]] void finish() { std::longjmp(k->run_over, 1); }

// Ends the run with `violation`. The message is formatted into the result
// before the jump, so that nothing the jump skips owns memory.
[[noreturn]] __attribute__((format(printf, 2, 3))) void violated(Violation violation,
                                                                 const char *format, ...) {
  char message[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  k->result.violation = violation;
  k->result.message = message;
  note(std::string("VIOLATION ") + violation_name(violation) + ": " + message);
  finish();
}

bool in_foreground() { return k->foreground == kProgramPid; }

// Raw input the program set: no line editing, and not the line editor's
// own settings put back (those are the settings of the wrong moment,
// checked apart).
bool raw_by_program() {
  return k->settings_by_program && (k->settings.c_lflag & ICANON) == 0 &&
         !same_settings(k->settings, line_editor_settings());
}

// The terminal as the program leaves it when it stops or ends: in the
// foreground its settings are the ones it found there; the colour goes
// back wherever it is.
void check_terminal_left(const char *moment, bool ending_by_key) {
  if (in_foreground() && !same_settings(k->settings, k->expected)) {
    if (same_settings(k->settings, line_editor_settings()))
      violated(Violation::kShellsSettings,
               "%s with the settings of the shell's line editor, not those the program found in "
               "the foreground",
               moment);
    if (raw_by_program()) violated(Violation::kRaw, "%s with raw input left", moment);
    violated(Violation::kOtherSettings, "%s with settings other than those it found", moment);
  }
  if (raw_by_program()) violated(Violation::kRaw, "%s in the background, raw input left", moment);
  // Held output takes nothing: a stop or a signal that finds it so may
  // give the colour up, which then goes back with the key.
  const bool may_give_up = k->output_held || (!ending_by_key && k->write_refused);
  if (k->colour_changed && !may_give_up)
    violated(Violation::kColour, "%s with the colour left", moment);
}

void record_boundary(Call call, Where where) {
  if (k->next_event < k->schedule.size()) return;
  const Sigset signals_seen = where == kEntry && k->call_signals_known ? k->call_signals
                              : sees_signals(call)                     ? ~Sigset{0}
                                                                       : 0;
  k->result.after_last.push_back({where, signals_seen, sees_input(call),
                                  call == kWrite || call == kSelect, sees_terminal(call),
                                  in_foreground(), k->stopped, k->blocked});
}

void generate(int signal_number, int code, Source source);
void inject(Event event);

// One boundary: the events due here come in, in order.
void boundary(Call call, Where where) {
  if (++k->boundaries > kMostBoundaries)
    violated(Violation::kRunsOn, "no wait in %d boundaries", kMostBoundaries);
  ++k->since_last;
  while (k->next_event < k->schedule.size() && k->schedule[k->next_event].delay == k->since_last) {
    const Event event = k->schedule[k->next_event++].event;
    k->since_last = 0;
    k->result.after_last.clear();
    inject(event);
  }
  record_boundary(call, where);
  if (raw_by_program() && !in_foreground())
    violated(Violation::kRaw, "raw input in force while the program is in the background");
}

// The program waits (or stands stopped) here. With nothing left to come,
// the run ends.
void wait_here(Call call, Where where) {
  const std::size_t before = k->next_event;
  boundary(call, where);
  if (k->next_event == before && k->next_event == k->schedule.size()) {
    note(where == kStandingStopped
             ? "(stays stopped: nothing more comes)"
             : std::string("(waits in ") + kCallNames[call] + ": nothing more comes)");
    finish();
  }
}

// The checks of an end, by exit or by signal.
void check_end(bool by_signal, int code) {
  check_terminal_left(by_signal ? "killed" : "exited", !by_signal);
  if (by_signal) {
    if ((k->terminations_sent & bit(code)) == 0)
      violated(Violation::kTermination, "killed by signal %d, which nobody sent", code);
    return;
  }
  if (k->terminations_due != 0)
    violated(Violation::kTermination,
             "a terminating signal came before the key, yet it exited with %d", code);
  if (k->stop_due)
    violated(Violation::kStopLost,
             "a stop signal came before the key, yet it exited with %d and never stopped", code);
  if (code != k->key_code)
    violated(Violation::kKeyLost, "exited with %d, the key was %d", code, k->key_code);
}

[[noreturn]] void die(int signal_number) {
  note("killed by " + signal_name(signal_number));
  k->ended = true;
  k->result.ended = true;
  check_end(true, signal_number);
  k->result.message = "killed by " + signal_name(signal_number);
  finish();
}

[[noreturn]] void exit_with(int code) {
  note("exit(" + std::to_string(code) + ")");
  k->ended = true;
  k->result.ended = true;
  check_end(false, code);
  k->result.message = "exited with " + std::to_string(code);
  finish();
}

void take_terminal_back() {
  if (!in_foreground()) return;
  k->job_settings = k->settings;
  k->has_job_settings = true;
  k->foreground = kShellPid;
  k->settings = line_editor_settings();
  k->settings_by_program = false;
  note("the shell takes the terminal back");
}

bool is_ignored_action(int signal_number) {
  const struct sigaction &action = k->actions[signal_number];
  if (action.sa_handler == SIG_IGN) return true;
  if (action.sa_handler != SIG_DFL) return false;
  const DefaultAction by_default = default_action(signal_number);
  return by_default == DefaultAction::kIgnore || by_default == DefaultAction::kContinue;
}

void generate(int signal_number, int code, Source source) {
  note(std::string("generated: ") + signal_name(signal_number) +
       (code == SI_KERNEL ? " (SI_KERNEL)" : " (SI_USER)") +
       (source == Source::kProgram ? ", by the program" : ""));
  const Sigset signal_bit = bit(signal_number);
  // Raised by the terminal for a call made from the background, once a
  // `fg` has made the program the foreground (check_job_control): nobody
  // asks for a stop then, and the SIGCONT it discards asked to go on.
  const bool raised_too_late = source == Source::kTerminal && in_foreground() &&
                               (signal_number == SIGTTIN || signal_number == SIGTTOU);
  if (raised_too_late) k->result.after_late_raise = true;
  if (source != Source::kProgram && !raised_too_late) {
    if ((signal_bit & kStopSignalSet) != 0) {
      k->stop_since_continue = true;
      if (!k->key_arrived) k->stop_due = true;
    } else if (signal_number == SIGCONT) {
      k->stop_since_continue = false;
      k->stop_due = false;
    } else if (default_action(signal_number) == DefaultAction::kTerminate) {
      k->terminations_sent |= signal_bit;
      if (!k->key_arrived) k->terminations_due |= signal_bit;
    }
  }
  if ((signal_bit & kStopSignalSet) != 0) k->pending &= ~bit(SIGCONT);
  if (signal_number == SIGCONT) {
    k->pending &= ~kStopSignalSet;
    if (k->stopped) {
      k->stopped = false;
      note("continued");
    }
  }
  if ((k->blocked & signal_bit) == 0 && is_ignored_action(signal_number)) return;
  if ((k->pending & signal_bit) == 0) {
    k->pending |= signal_bit;
    k->pending_code[signal_number] = code;
  }
  // One that ends the process by default interrupts a wait and ends it on
  // the way back, as any signal is delivered; a stopped process wants no
  // signal (complete_signal's wants_signal), so it ends only once
  // continued.
}

void type_byte(unsigned char byte) {
  k->input.push_back(byte);
  if (!k->key_arrived) {
    k->key_arrived = true;
    k->key_code = byte;
  }
}

[[noreturn]] void not_applicable() {
  k->result.applicable = false;
  finish();
}

// A character typed that the terminal may turn into a signal.
void type_signal_key(unsigned char byte, int signal_number) {
  if (!in_foreground() || k->stopped) not_applicable();
  if ((k->settings.c_lflag & ISIG) != 0) {
    if ((k->settings.c_lflag & NOFLSH) == 0) k->input.clear();
    generate(signal_number, SI_KERNEL, Source::kTerminal);
  } else {
    type_byte(byte);
  }
}

void inject(Event event) {
  note(std::string("EVENT ") + event_name(event));
  k->outside_since_look = true;
  switch (event) {
    case Event::kKey:
      if (!in_foreground() || k->stopped || k->key_arrived) not_applicable();
      type_byte(kKeyByte);
      return;
    case Event::kCtrlZ:
      type_signal_key(26, SIGTSTP);
      return;
    case Event::kCtrlC:
      type_signal_key(3, SIGINT);
      return;
    case Event::kCtrlS:
    case Event::kCtrlQ:
      if (!in_foreground() || k->stopped) not_applicable();
      if ((k->settings.c_iflag & IXON) != 0) {
        k->output_held = event == Event::kCtrlS;
      } else {
        type_byte(event == Event::kCtrlS ? 19 : 17);
      }
      return;
    case Event::kFg:
      if (in_foreground()) not_applicable();
      k->settings = k->has_job_settings ? k->job_settings : cooked_settings();
      k->settings_by_program = false;
      k->expected = k->settings;
      k->foreground = kProgramPid;
      generate(SIGCONT, SI_USER, Source::kOutside);
      return;
    case Event::kBg:
      if (in_foreground() || !k->stopped) not_applicable();
      generate(SIGCONT, SI_USER, Source::kOutside);
      return;
    case Event::kTstp:
      return generate(SIGTSTP, SI_USER, Source::kOutside);
    case Event::kTtin:
      return generate(SIGTTIN, SI_USER, Source::kOutside);
    case Event::kTtou:
      return generate(SIGTTOU, SI_USER, Source::kOutside);
    case Event::kCont:
      return generate(SIGCONT, SI_USER, Source::kOutside);
    case Event::kInt:
      return generate(SIGINT, SI_USER, Source::kOutside);
    case Event::kQuit:
      return generate(SIGQUIT, SI_USER, Source::kOutside);
    case Event::kTerm:
      return generate(SIGTERM, SI_USER, Source::kOutside);
    case Event::kHup:
      return generate(SIGHUP, SI_USER, Source::kOutside);
    case Event::kUsr1:
      return generate(SIGUSR1, SI_USER, Source::kOutside);
  }
}

// The stop itself: the shell takes the terminal back from a job that stops
// in the foreground, and the program stands still until continued.
void stop(int signal_number) {
  note("stopped by " + signal_name(signal_number));
  k->stopped = true;
  check_terminal_left("stopped", false);
  if (!k->stop_since_continue)
    violated(Violation::kStopWithoutSignal,
             "stopped, though a SIGCONT came after the last stop signal");
  k->stop_since_continue = false;
  k->stop_due = false;
  take_terminal_back();
  while (k->stopped) wait_here(kStopped, kStandingStopped);
}

int lowest(Sigset set) {
  for (int signal_number = 1; signal_number <= kMaxSignal; ++signal_number)
    if ((set & bit(signal_number)) != 0) return signal_number;
  return 0;
}

Sigset sigset_bits(const sigset_t &set) {
  Sigset bits = 0;
  for (int signal_number = 1; signal_number <= kMaxSignal; ++signal_number)
    if (sigismember(&set, signal_number) == 1) bits |= bit(signal_number);
  return bits;
}

sigset_t sigset_of(Sigset bits) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number = 1; signal_number <= kMaxSignal; ++signal_number)
    if ((bits & bit(signal_number)) != 0) sigaddset(&set, signal_number);
  return set;
}

// What the first handler run on this way back says of a restart.
struct FirstHandler {
  bool ran = false;
  bool restarts = false;
};

// The way back to user space: every pending signal that is not blocked.
void deliver(FirstHandler &first) {
  for (;;) {
    const int signal_number = lowest(k->pending & ~k->blocked);
    if (signal_number == 0) return;
    k->pending &= ~bit(signal_number);
    const struct sigaction action = k->actions[signal_number];
    if (action.sa_handler == SIG_IGN) continue;
    if (action.sa_handler == SIG_DFL) {
      switch (default_action(signal_number)) {
        case DefaultAction::kIgnore:
        case DefaultAction::kContinue:
          continue;
        case DefaultAction::kStop:
          stop(signal_number);
          continue;
        case DefaultAction::kTerminate:
          die(signal_number);
      }
    }
    if (!first.ran) {
      first.ran = true;
      first.restarts = (action.sa_flags & SA_RESTART) != 0;
    }
    const Sigset saved_mask = k->blocked;
    k->blocked |= sigset_bits(action.sa_mask) & ~kUnblockable;
    if ((action.sa_flags & SA_NODEFER) == 0) k->blocked |= bit(signal_number);
    if ((action.sa_flags & SA_RESETHAND) != 0) k->actions[signal_number].sa_handler = SIG_DFL;
    // A signal the handler's mask lets in gets its frame on top: it runs
    // first.
    FirstHandler inner;
    inner.ran = true;
    deliver(inner);
    note("handler for " + signal_name(signal_number) + " {");
    ++k->handler_depth;
    if ((action.sa_flags & SA_SIGINFO) != 0) {
      siginfo_t info{};
      info.si_signo = signal_number;
      info.si_code = k->pending_code[signal_number];
      action.sa_sigaction(signal_number, &info, nullptr);
    } else {
      action.sa_handler(signal_number);
    }
    --k->handler_depth;
    note("} returns");
    k->blocked = saved_mask;
  }
}

// A call's answer: its value, errno for -1, or a restart code.
struct Answer {
  long value;
  int error;
  Restart restart;
};
Answer ok(long value) { return {value, 0, kNoRestart}; }
Answer failed(int error) { return {-1, error, kNoRestart}; }
Answer interrupted(Restart restart) { return {-1, EINTR, restart}; }

// Whether a signal would interrupt a wait: pending, not blocked.
bool signal_interrupts() { return (k->pending & ~k->blocked) != 0; }

// A system call: its entry, its body, its exit and the signals delivered
// there, and the restart the first handler allows.
template <class Describe, class Body>
long system_call(Call call, Describe describe, Body body) {
  for (;;) {
    boundary(call, kEntry);
    k->call_signals_known = false;
    const Answer answer = body();
    if (k->with_trace)
      note(describe() + " = " + std::to_string(answer.value) +
           (answer.value == -1 ? std::string(" (") + std::strerror(answer.error) + ")" : "") +
           (answer.restart != kNoRestart ? " interrupted" : ""));
    boundary(call, kExit);
    FirstHandler first;
    deliver(first);
    if (answer.restart == kNoRestart) {
      if (answer.value == -1) errno = answer.error;
      return answer.value;
    }
    if (!first.ran || (answer.restart == kRestartSys && first.restarts)) {
      note("restarted");
      continue;
    }
    errno = EINTR;
    return -1;
  }
}

bool valid_fd(int fd) { return fd >= 0 && fd < kMaxFds && k->fds[fd].kind != FdKind::kClosed; }
bool terminal_fd(int fd) { return valid_fd(fd) && k->fds[fd].kind == FdKind::kTerminal; }

// Non-canonical input with VMIN and VTIME 0 takes what is queued and never
// waits: with nothing queued a read gives 0 bytes (n_tty_read).
bool reads_without_waiting(const termios &settings) {
  if ((settings.c_lflag & ICANON) != 0) return false;
  return settings.c_cc[VMIN] == 0 && settings.c_cc[VTIME] == 0;
}

bool input_readable() {
  if (k->input.empty()) return false;
  if ((k->settings.c_lflag & ICANON) == 0) return true;
  for (const unsigned char byte : k->input)
    if (byte == '\n' || byte == k->settings.c_cc[VEOF]) return true;
  return false;
}

// The terminal's job-control check (tty_check_change, and n_tty_read's
// own): from the background the process group gets the signal, unless the
// caller blocks or ignores it.
enum class JobCheck { kAllowed, kRefused, kSignalled };
JobCheck check_job_control(Call call, int signal_number) {
  if (in_foreground()) return JobCheck::kAllowed;
  const bool ignored =
      (k->blocked & bit(signal_number)) != 0 || k->actions[signal_number].sa_handler == SIG_IGN;
  if (ignored) return signal_number == SIGTTIN ? JobCheck::kRefused : JobCheck::kAllowed;
  // The kernel looks at the foreground under the terminal's lock and
  // raises the signal after it lets go (__tty_check_change): a `fg` in
  // between has its SIGCONT discarded by the signal raised for a program
  // that is in the foreground by then.
  boundary(call, kEntry);
  generate(signal_number, SI_KERNEL, Source::kTerminal);
  return JobCheck::kSignalled;
}

void written(const unsigned char *bytes, std::size_t length) {
  const std::string text(reinterpret_cast<const char *>(bytes), length);
  const std::string put_back = console::kRenditionPutBack;
  for (std::size_t at = text.find("\x1b["); at != std::string::npos;
       at = text.find("\x1b[", at + 1)) {
    const std::size_t end = text.find('m', at);
    if (end == std::string::npos) break;
    k->colour_changed = text.compare(at, end + 1 - at, put_back) != 0;
    if (!k->colour_changed) k->write_refused = false;
  }
}

std::string fd_list(int count, const fd_set *set) {
  std::string list;
  if (set == nullptr) return "-";
  for (int fd = 0; fd < count; ++fd)
    if (FD_ISSET(fd, set)) list += (list.empty() ? "" : ",") + std::to_string(fd);
  return "{" + list + "}";
}

int lowest_free_fd(int from) {
  for (int fd = from; fd < kMaxFds; ++fd)
    if (k->fds[fd].kind == FdKind::kClosed) return fd;
  return -1;
}

void reset(const Scenario &scenario, const std::vector<ScheduledEvent> &schedule, bool with_trace) {
  k = new Kernel;
  k->scenario = scenario;
  k->schedule = schedule;
  k->with_trace = with_trace;
  for (int fd = 0; fd < kTerminalFds; ++fd) k->fds[fd] = {FdKind::kTerminal, O_RDWR, 0};
  for (auto &action : k->actions) action.sa_handler = SIG_DFL;
  if (scenario.started_in_background) {
    k->foreground = kShellPid;
    k->settings = line_editor_settings();
  } else {
    k->settings = cooked_settings();
  }
  k->expected = k->settings;
}

// The checks at the end of a schedule, once nothing more comes.
void check_at_rest() {
  if (k->ended || k->result.violation != Violation::kNone || !k->result.applicable) return;
  if (k->stopped) {
    k->result.message = "stopped";
    return;
  }
  if (raw_by_program() && !in_foreground())
    violated(Violation::kRaw, "waits in the background with raw input in force");
  if (k->terminations_due != 0)
    violated(Violation::kTermination, "a terminating signal came, and the program waits on");
  if (k->stop_due)
    violated(Violation::kStopLost, "a stop signal came, and the program waits on, never stopped");
  // With its output held (Ctrl-S) the program may wait to write the
  // prompt first, as every program that writes does.
  if (k->key_arrived && in_foreground() && !k->output_held)
    violated(Violation::kKeyLost, "the key came in the foreground, and the program waits on");
  k->result.message = in_foreground() ? "waits in the foreground" : "waits in the background";
}

// The program's code is a module of its own, loaded once. Its writable data
// as it was once loaded (but what the loader makes read-only after
// relocating, RELRO) is put back before each run, so that each run starts
// as a fresh process would: the console's state, its function-local
// statics too.
struct Segment {
  unsigned char *start;
  std::vector<unsigned char> as_loaded;
};
struct Program {
  int (*main)() = nullptr;
  std::vector<Segment> segments;
};

int find_segments(dl_phdr_info *info, std::size_t, void *data) {
  if (std::strcmp(info->dlpi_name, MODEL_CONSOLE_MODULE) != 0) return 0;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::uintptr_t read_only_end = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &header = info->dlpi_phdr[i];
    if (header.p_type == PT_GNU_RELRO)
      read_only_end = (info->dlpi_addr + header.p_vaddr + header.p_memsz + page - 1) & ~(page - 1);
  }
  auto &segments = static_cast<Program *>(data)->segments;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || (header.p_flags & PF_W) == 0) continue;
    std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
    const std::uintptr_t end = start + header.p_memsz;
    start = std::min(end, std::max(start, read_only_end));
    segments.push_back(
        {reinterpret_cast<unsigned char *>(start), std::vector<unsigned char>(end - start)});
  }
  return 1;
}

// Past the sanitizer: the module's globals have redzones between them,
// which are copied back as they were too. A word at a time where both are
// aligned (the segments are), a byte at a time for the rest.
__attribute__((no_sanitize("address"))) void copy_bytes(volatile unsigned char *to,
                                                        const volatile unsigned char *from,
                                                        std::size_t length) {
  std::size_t i = 0;
  if (reinterpret_cast<std::uintptr_t>(to) % sizeof(std::uint64_t) == 0 &&
      reinterpret_cast<std::uintptr_t>(from) % sizeof(std::uint64_t) == 0) {
    auto *to_words = reinterpret_cast<volatile std::uint64_t *>(to);
    const auto *from_words = reinterpret_cast<const volatile std::uint64_t *>(from);
    for (; i + sizeof(std::uint64_t) <= length; i += sizeof(std::uint64_t))
      to_words[i / sizeof(std::uint64_t)] = from_words[i / sizeof(std::uint64_t)];
  }
  for (; i < length; ++i) to[i] = from[i];
}

Program &program() {
  static Program loaded = [] {
    Program fresh;
    void *module = dlopen(MODEL_CONSOLE_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      std::fprintf(stderr, "model: %s\n", dlerror());
      std::abort();
    }
    fresh.main = reinterpret_cast<int (*)()>(dlsym(module, "model_program_main"));
    dl_iterate_phdr(find_segments, &fresh);
    if (fresh.main == nullptr || fresh.segments.empty()) {
      std::fprintf(stderr, "model: %s has no program or no data\n", MODEL_CONSOLE_MODULE);
      std::abort();
    }
    for (Segment &segment : fresh.segments)
      copy_bytes(segment.as_loaded.data(), segment.start, segment.as_loaded.size());
    return fresh;
  }();
  return loaded;
}

}  // namespace

const char *event_name(Event event) {
  switch (event) {
    case Event::kKey:
      return "key 'k'";
    case Event::kCtrlZ:
      return "Ctrl-Z typed";
    case Event::kCtrlC:
      return "Ctrl-C typed";
    case Event::kCtrlS:
      return "Ctrl-S typed";
    case Event::kCtrlQ:
      return "Ctrl-Q typed";
    case Event::kFg:
      return "fg";
    case Event::kBg:
      return "bg";
    case Event::kTstp:
      return "kill -TSTP";
    case Event::kTtin:
      return "kill -TTIN";
    case Event::kTtou:
      return "kill -TTOU";
    case Event::kCont:
      return "kill -CONT";
    case Event::kInt:
      return "kill -INT";
    case Event::kQuit:
      return "kill -QUIT";
    case Event::kTerm:
      return "kill -TERM";
    case Event::kHup:
      return "kill -HUP";
    case Event::kUsr1:
      return "kill -USR1";
  }
  return "?";
}

const char *violation_name(Violation violation) {
  switch (violation) {
    case Violation::kNone:
      return "none";
    case Violation::kRaw:
      return "raw input left";
    case Violation::kShellsSettings:
      return "settings of the wrong moment";
    case Violation::kOtherSettings:
      return "other settings";
    case Violation::kColour:
      return "colour left";
    case Violation::kStopWithoutSignal:
      return "stopped after a continue";
    case Violation::kStopLost:
      return "stop lost";
    case Violation::kTermination:
      return "not ended by its signal";
    case Violation::kKeyLost:
      return "key lost";
    case Violation::kRunsOn:
      return "runs on";
  }
  return "?";
}

RunResult run(const Scenario &scenario, const std::vector<ScheduledEvent> &schedule,
              bool with_trace) {
  Program &loaded = program();
  for (Segment &segment : loaded.segments)
    copy_bytes(segment.start, segment.as_loaded.data(), segment.as_loaded.size());
  reset(scenario, schedule, with_trace);
  if (setjmp(k->run_over) == 0) {
    const int code = loaded.main();
    for (auto it = k->at_exit.rbegin(); it != k->at_exit.rend(); ++it) (*it)();
    exit_with(code);
  }
  check_at_rest();
  RunResult result = std::move(k->result);
  delete k;
  k = nullptr;
  return result;
}

}  // namespace model

// The system calls. Each shows itself in the trace as the program made it.
using model::k;
using namespace model;  // NOLINT: this file's own names

ssize_t model_read(int fd, void *buffer, std::size_t size) {
  return system_call(
      kRead, [&] { return std::string("read(" + std::to_string(fd) + ")"); },
      [&]() -> Answer {
        if (!valid_fd(fd)) return failed(EBADF);
        if (k->fds[fd].kind != FdKind::kTerminal) return failed(EINVAL);
        for (;;) {
          switch (check_job_control(kRead, SIGTTIN)) {
            case JobCheck::kRefused:
              return failed(EIO);
            case JobCheck::kSignalled:
              return interrupted(kRestartSys);
            case JobCheck::kAllowed:
              break;
          }
          if (input_readable()) {
            std::size_t n = 0;
            auto *bytes = static_cast<unsigned char *>(buffer);
            while (n < size && !k->input.empty()) {
              bytes[n++] = k->input.front();
              k->input.pop_front();
            }
            return ok(static_cast<long>(n));
          }
          if (reads_without_waiting(k->settings)) return ok(0);
          if ((k->fds[fd].flags & O_NONBLOCK) != 0) return failed(EAGAIN);
          if (signal_interrupts()) return interrupted(kRestartSys);
          wait_here(kRead, kWaiting);
        }
      });
}

ssize_t model_write(int fd, const void *bytes, std::size_t length) {
  return system_call(
      kWrite,
      [&] {
        return std::string("write(" + std::to_string(fd) + ", " + std::to_string(length) + ")");
      },
      [&]() -> Answer {
        if (!terminal_fd(fd)) return failed(EBADF);
        while (k->output_held) {
          if ((k->fds[fd].flags & O_NONBLOCK) != 0) {
            k->write_refused = true;
            return failed(EAGAIN);
          }
          if (signal_interrupts()) return interrupted(kRestartSys);
          wait_here(kWrite, kWaiting);
        }
        written(static_cast<const unsigned char *>(bytes), length);
        return ok(static_cast<long>(length));
      });
}

int model_select(int count, fd_set *readable, fd_set *writable, fd_set *failed_set,
                 timeval *limit) {
  const fd_set asked_readable = readable != nullptr ? *readable : fd_set{};
  const fd_set asked_writable = writable != nullptr ? *writable : fd_set{};
  const auto shown = [&] {
    return "select(" + fd_list(count, readable != nullptr ? &asked_readable : nullptr) + ", " +
           fd_list(count, writable != nullptr ? &asked_writable : nullptr) +
           (limit == nullptr ? "" : ", timed") + ")";
  };
  return static_cast<int>(system_call(kSelect, shown, [&]() -> Answer {
    for (;;) {
      int ready = 0;
      fd_set now_readable;
      fd_set now_writable;
      FD_ZERO(&now_readable);
      FD_ZERO(&now_writable);
      for (int fd = 0; fd < count; ++fd) {
        if (readable != nullptr && FD_ISSET(fd, &asked_readable)) {
          if (!valid_fd(fd)) return failed(EBADF);
          const bool now = k->fds[fd].kind == FdKind::kSignalfd
                               ? (k->pending & k->fds[fd].watched) != 0
                               : input_readable();
          if (now) FD_SET(fd, &now_readable), ++ready;
        }
        if (writable != nullptr && FD_ISSET(fd, &asked_writable)) {
          if (!valid_fd(fd)) return failed(EBADF);
          if (k->fds[fd].kind == FdKind::kTerminal && !k->output_held)
            FD_SET(fd, &now_writable), ++ready;
        }
      }
      const bool timed_out = limit != nullptr && ready == 0;
      if (ready > 0 || timed_out) {
        if (readable != nullptr) *readable = now_readable;
        if (writable != nullptr) *writable = now_writable;
        if (failed_set != nullptr) FD_ZERO(failed_set);
        if (timed_out) {
          k->clock_ms += limit->tv_sec * 1000 + limit->tv_usec / 1000;
          limit->tv_sec = 0;
          limit->tv_usec = 0;
        }
        return ok(ready);
      }
      if (signal_interrupts()) return interrupted(kRestartNoHand);
      wait_here(kSelect, kWaiting);
    }
  }));
}

int model_tcgetattr(int fd, termios *settings) {
  return static_cast<int>(system_call(
      kTcgetattr, [&] { return std::string("tcgetattr(" + std::to_string(fd) + ")"); },
      [&]() -> Answer {
        if (!valid_fd(fd)) return failed(EBADF);
        if (!terminal_fd(fd)) return failed(ENOTTY);
        *settings = k->settings;
        return ok(0);
      }));
}

int model_tcsetattr(int fd, int, const termios *settings) {
  const bool raw = (settings->c_lflag & ICANON) == 0;
  return static_cast<int>(system_call(
      kTcsetattr,
      [&] { return "tcsetattr(" + std::to_string(fd) + (raw ? ", raw)" : ", cooked)"); },
      [&]() -> Answer {
        if (!valid_fd(fd)) return failed(EBADF);
        if (!terminal_fd(fd)) return failed(ENOTTY);
        if (check_job_control(kTcsetattr, SIGTTOU) == JobCheck::kSignalled)
          return interrupted(kRestartSys);
        k->settings = *settings;
        if ((settings->c_iflag & IXON) == 0) k->output_held = false;  // n_tty_set_termios
        k->settings_by_program = true;
        return ok(0);
      }));
}

pid_t model_tcgetpgrp(int fd) {
  return static_cast<pid_t>(system_call(
      kTcgetpgrp, [&] { return std::string("tcgetpgrp"); },
      [&]() -> Answer {
        if (!terminal_fd(fd)) return failed(ENOTTY);
        return ok(k->foreground);
      }));
}

pid_t model_tcgetsid(int fd) {
  return static_cast<pid_t>(system_call(
      kTcgetsid, [&] { return std::string("tcgetsid"); },
      [&]() -> Answer {
        if (!terminal_fd(fd)) return failed(ENOTTY);
        return ok(kShellPid);
      }));
}

pid_t model_getpgrp() {
  return static_cast<pid_t>(system_call(
      kGetpgrp, [&] { return std::string("getpgrp"); }, [] { return ok(kProgramPid); }));
}

pid_t model_getpid() {
  const auto what = [] { return std::string("getpid"); };
  const auto answer = [] { return ok(kProgramPid); };
  return static_cast<pid_t>(system_call(kGetpid, what, answer));
}

pid_t model_getsid(pid_t) {
  const auto what = [] { return std::string("getsid"); };
  const auto answer = [] { return ok(kShellPid); };
  return static_cast<pid_t>(system_call(kGetsid, what, answer));
}

int model_kill(pid_t pid, int signal_number) {
  return static_cast<int>(system_call(
      kKill,
      [&] { return "kill(" + std::to_string(pid) + ", " + signal_name(signal_number) + ")"; },
      [&]() -> Answer {
        if (pid != kProgramPid && pid != 0 && pid != -kProgramPid) return failed(EPERM);
        if (signal_number < 0 || signal_number > kMaxSignal) return failed(EINVAL);
        const bool stop_signal =
            signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU;
        if (stop_signal && pid != -kProgramPid && k->outside_since_look)
          k->result.in_sent_again_window = true;
        if (signal_number != 0) generate(signal_number, SI_USER, Source::kProgram);
        return ok(0);
      }));
}

int model_sigaction(int signal_number, const struct sigaction *action, struct sigaction *previous) {
  const auto shown = [&] {
    std::string text = "sigaction(" + signal_name(signal_number);
    if (action != nullptr) {
      text += action->sa_handler == SIG_DFL   ? ", SIG_DFL"
              : action->sa_handler == SIG_IGN ? ", SIG_IGN"
                                              : ", handler";
      if ((action->sa_flags & SA_RESTART) != 0) text += " SA_RESTART";
      if ((action->sa_flags & SA_SIGINFO) != 0) text += " SA_SIGINFO";
    }
    return text + ")";
  };
  if (signal_number >= 1 && signal_number <= kMaxSignal) {
    k->call_signals_known = true;
    k->call_signals = bit(signal_number);
  }
  return static_cast<int>(system_call(kSigaction, shown, [&]() -> Answer {
    if (signal_number < 1 || signal_number > kMaxSignal) return failed(EINVAL);
    if (action != nullptr && (signal_number == SIGKILL || signal_number == SIGSTOP))
      return failed(EINVAL);
    if (previous != nullptr) *previous = k->actions[signal_number];
    if (action != nullptr) {
      k->actions[signal_number] = *action;
      if (is_ignored_action(signal_number)) k->pending &= ~bit(signal_number);
    }
    return ok(0);
  }));
}

int model_sigprocmask(int how, const sigset_t *set, sigset_t *previous) {
  const auto shown = [&] {
    std::string text = "sigprocmask(";
    text += how == SIG_BLOCK ? "SIG_BLOCK" : how == SIG_UNBLOCK ? "SIG_UNBLOCK" : "SIG_SETMASK";
    if (set != nullptr) {
      const Sigset bits = sigset_bits(*set);
      for (int signal_number = 1; signal_number <= kMaxSignal; ++signal_number)
        if ((bits & bit(signal_number)) != 0) text += " " + signal_name(signal_number).substr(3);
    }
    return text + ")";
  };
  if (set != nullptr) {
    // Only the signals whose blocking changes: for the others the call is
    // the same whenever they come.
    const Sigset bits = sigset_bits(*set) & ~kUnblockable;
    const Sigset after = how == SIG_BLOCK     ? k->blocked | bits
                         : how == SIG_UNBLOCK ? k->blocked & ~bits
                                              : bits;
    k->call_signals_known = true;
    k->call_signals = after ^ k->blocked;
  }
  return static_cast<int>(system_call(kSigprocmask, shown, [&]() -> Answer {
    if (previous != nullptr) *previous = sigset_of(k->blocked);
    if (set == nullptr) return ok(0);
    const Sigset bits = sigset_bits(*set) & ~kUnblockable;
    switch (how) {
      case SIG_BLOCK:
        k->blocked |= bits;
        break;
      case SIG_UNBLOCK:
        k->blocked &= ~bits;
        break;
      case SIG_SETMASK:
        k->blocked = bits;
        break;
      default:
        return failed(EINVAL);
    }
    return ok(0);
  }));
}

int model_sigpending(sigset_t *set) {
  return static_cast<int>(system_call(
      kSigpending, [&] { return std::string("sigpending"); },
      [&]() -> Answer {
        *set = sigset_of(k->pending & k->blocked);
        k->outside_since_look = false;
        return ok(0);
      }));
}

int model_signalfd(int fd, const sigset_t *mask, int flags) {
  return static_cast<int>(system_call(
      kSignalfd, [&] { return std::string("signalfd"); },
      [&]() -> Answer {
        if (!k->scenario.has_signalfd) return failed(ENOSYS);
        if (fd != -1) return failed(EINVAL);
        const int new_fd = lowest_free_fd(0);
        if (new_fd < 0) return failed(EMFILE);
        k->fds[new_fd] = {FdKind::kSignalfd, O_RDONLY | (flags & SFD_NONBLOCK ? O_NONBLOCK : 0),
                          sigset_bits(*mask) & ~kUnblockable};
        return ok(new_fd);
      }));
}

int model_ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void *argument = va_arg(arguments, void *);
  va_end(arguments);
  const auto shown = [&] {
    return std::string(request == FIONREAD     ? "ioctl(FIONREAD)"
                       : request == TIOCSTI    ? "ioctl(TIOCSTI)"
                       : request == TIOCGWINSZ ? "ioctl(TIOCGWINSZ)"
                                               : "ioctl(?)");
  };
  return static_cast<int>(system_call(kIoctl, shown, [&]() -> Answer {
    if (!valid_fd(fd)) return failed(EBADF);
    if (!terminal_fd(fd)) return failed(ENOTTY);
    switch (request) {
      case FIONREAD:
        *static_cast<int *>(argument) = static_cast<int>(k->input.size());
        return ok(0);
      case TIOCSTI:
        if (argument == nullptr) return failed(EFAULT);
        k->input.push_back(*static_cast<const unsigned char *>(argument));
        return ok(0);
      case TIOCGWINSZ: {
        winsize size{};
        size.ws_col = kColumns;
        size.ws_row = kRows;
        *static_cast<winsize *>(argument) = size;
        return ok(0);
      }
      default:
        std::fprintf(stderr, "model: ioctl request %#lx is not simulated\n", request);
        std::_Exit(4);
    }
  }));
}

int model_fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  const int argument = command == F_DUPFD_CLOEXEC || command == F_DUPFD || command == F_SETFL
                           ? va_arg(arguments, int)
                           : 0;
  va_end(arguments);
  return static_cast<int>(system_call(
      kFcntl, [&] { return std::string("fcntl(" + std::to_string(fd) + ")"); },
      [&]() -> Answer {
        if (!valid_fd(fd)) return failed(EBADF);
        switch (command) {
          case F_GETFL:
            return ok(k->fds[fd].flags);
          case F_DUPFD:
          case F_DUPFD_CLOEXEC: {
            const int new_fd = lowest_free_fd(argument);
            if (new_fd < 0) return failed(EMFILE);
            k->fds[new_fd] = k->fds[fd];
            return ok(new_fd);
          }
          default:
            std::fprintf(stderr, "model: fcntl command %d is not simulated\n", command);
            std::_Exit(4);
        }
      }));
}

int model_isatty(int fd) {
  return static_cast<int>(system_call(
      kIsatty, [&] { return std::string("isatty(" + std::to_string(fd) + ")"); },
      [&]() -> Answer {
        if (!valid_fd(fd)) return failed(EBADF);
        if (!terminal_fd(fd)) return failed(ENOTTY);
        return ok(1);
      }));
}

int model_open(const char *path, int flags, ...) {
  return static_cast<int>(system_call(
      kOpen, [&] { return std::string(std::string("open(") + path + ")"); },
      [&]() -> Answer {
        // The controlling terminal, or standard input's opened again
        // (/proc's link to it): the model's one terminal either way.
        const bool standard_input = std::strcmp(path, "/proc/self/fd/0") == 0 && terminal_fd(0);
        if (std::strcmp(path, "/dev/tty") != 0 && !standard_input) return failed(ENOENT);
        const int fd = lowest_free_fd(0);
        if (fd < 0) return failed(EMFILE);
        k->fds[fd] = {FdKind::kTerminal, flags & (O_ACCMODE | O_NONBLOCK), 0};
        return ok(fd);
      }));
}

int model_close(int fd) {
  return static_cast<int>(system_call(
      kClose, [&] { return std::string("close(" + std::to_string(fd) + ")"); },
      [&]() -> Answer {
        if (!valid_fd(fd)) return failed(EBADF);
        k->fds[fd] = {};
        return ok(0);
      }));
}

int model_clock_gettime(clockid_t, timespec *now) {
  return static_cast<int>(system_call(
      kClockGettime, [&] { return std::string("clock_gettime"); },
      [&]() -> Answer {
        now->tv_sec = static_cast<time_t>(k->clock_ms / 1000);
        now->tv_nsec = static_cast<long>(k->clock_ms % 1000 * 1000000);
        return ok(0);
      }));
}

int model_atexit(void (*function)()) {
  k->at_exit.push_back(function);
  return 0;
}
