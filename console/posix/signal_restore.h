// What the signal handlers run, and nothing else: the handlers that put the
// terminal back when the program ends or stops, and every function they
// call. Everything declared here is async-signal-safe. restore_setup, on
// main's path, installs the handlers and keeps their state up to date.
//
//   Handler or function     Calls
//   ----------------------  --------------------------------------------------
//   on_terminating_signal   restore_input_settings, restore_colour,
//                           set_handler, raised_by_an_instruction,
//                           set_blocked, kill, getpid
//   on_stop_signal          in_foreground, restore_input_settings,
//                           restore_colour, set_handler, carry_out_stop
//   carry_out_stop          begin_stop, set_handler, termination_pending,
//                           pending, kill, getpid, let_stop, catch_stop,
//                           end_stop
//   on_continue_signal      catch_stops_at_default, apply_raw_input
//   begin_stop              set_blocked, restore_input_settings,
//                           restore_colour
//   let_stop                set_blocked
//   end_stop                set_blocked, termination_pending,
//                           apply_raw_input
//   restore_input_settings  tcsetattr, inside MaskChanged with just SIGTTOU
//                           blocked
//   restore_colour          write_all, writable_soon, inside MaskChanged
//                           with just SIGTTOU blocked
//   apply_raw_input         in_foreground, tcgetattr, same_settings,
//                           raw_input_from, catch_stops_at_default,
//                           tcsetattr
//   raw_input_from          nothing
//   same_settings           nothing
//   in_foreground           tcgetpgrp, getpgrp
//   write_all               write, and the wait it is given
//   writable_soon           now_ms, time_limit, select (FD_ZERO, FD_SET)
//   now_ms                  clock_gettime
//   time_limit              nothing
//   set_handler             memset, install
//   catch_stop              catch_with_info
//   install                 handler_mask, sigaction
//   catch_stops_at_default  catch_stop
//   catch_terminating       catch_with_info
//   catch_with_info         memset, install
//   handler_mask            sigemptyset, sigaddset
//   set_blocked             just, sigprocmask
//   termination_pending     sigpending, sigismember, is_terminating
//   pending                 sigpending, sigismember
//   is_terminating          nothing
//   raised_by_an_instruction  nothing
//   just                    sigemptyset, sigaddset
//   MaskChanged             sigprocmask (the mask changed while it lives)
//   ErrnoKept               nothing: errno saved, and put back when it ends
//
// Of the system they call only these, all on POSIX's list of
// async-signal-safe functions (signal-safety(7)); tests/posix/signal_safety.sh
// holds the object file to the names between the two marker lines:
//
// system calls begin
//   write select clock_gettime tcgetattr tcsetattr tcgetpgrp getpgrp getpid kill
//   sigaction sigemptyset sigaddset sigismember sigpending sigprocmask memset
// system calls end
//
// The handlers leave errno as the code they interrupted had it, and nothing
// here takes a lock or allocates.
#ifndef ANYKEY_CONSOLE_POSIX_SIGNAL_RESTORE_H
#define ANYKEY_CONSOLE_POSIX_SIGNAL_RESTORE_H

#include <sys/time.h>
#include <termios.h>

#include <csignal>
#include <cstddef>

namespace console {

// The signals whose default action ends the program, each caught to put
// the terminal back first; and the realtime signals (HandlerState). Only
// those that end it wherever they exist: SIGIO, SIGPWR and SIGSTKFLT end it
// on Linux, and SIGIO is ignored by default on the BSDs and macOS.
inline constexpr int kTerminatingSignals[] = {
    SIGTERM,   SIGHUP,  SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPIPE,
    SIGXCPU,   SIGXFSZ, SIGSYS, SIGTRAP, SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,
#if defined(__linux__)
    SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// Of those, the ones caught before the prompt is written: what users,
// shells, timeout and service managers send, and the faults, which the
// prompt's own code could raise. Catching every other one
// costs two system calls a signal, some sixty in all, which would delay the
// prompt by a tenth; they are held blocked until the prompt is out and
// caught then (restore_setup), so one that comes meanwhile waits for its
// handler.
inline constexpr int kCaughtBeforeThePrompt[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT,
                                                 SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Of those, the faults an instruction of the program raises itself: it
// raises them again when the handler returns, at their default action then,
// so that a core dump shows where it happened.
inline constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Stops that concern the terminal: Ctrl-Z (a key, though, while input is
// raw) and reading or setting the terminal from the background.
inline constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// How long the colour waits for a terminal that takes no output (held by
// Ctrl-S, or an emulator that stopped reading) before it is dropped, so
// that a signal still ends or stops the program at once.
inline constexpr int kHeldOutputPatienceMs = 100;

// What is under way, as the handlers (and main's path, for its stop) mark
// it.
enum HandlerPhase : std::sig_atomic_t {
  kNoHandler = 0,
  kStopping,  // a stop, from begin_stop to end_stop
  kEnding,    // a terminating handler: nothing puts raw input back any more
};

// What the handlers read, and all they share with main's path.
// restore_setup writes each value before the flag that makes a handler read
// it, with a signal fence in between; the flags are sig_atomic_t. `phase`
// and `continued` are the handlers' own.
struct HandlerState {
  int screen_fd;        // the colour goes back here; -1: none
  int input_fd;         // the terminal the key is read from
  termios saved_input;  // its settings, to put back: read as raw input goes on (apply_raw_input)
  termios raw_input;    // its settings while the key is awaited, made from those
  volatile std::sig_atomic_t colour_changed;        // the colour is to be put back
  volatile std::sig_atomic_t colour_being_written;  // and stays so after a stop
  volatile std::sig_atomic_t waiting_for_key;       // raw input wanted
  volatile std::sig_atomic_t raw_applied;           // raw input may be in force
  volatile std::sig_atomic_t phase;                 // a HandlerPhase
  volatile std::sig_atomic_t continued;             // a SIGCONT came while kStopping
  volatile std::sig_atomic_t stops_at_default;      // 1 << each stop signal left to the kernel
  volatile std::sig_atomic_t settings_taken;        // times saved_input was read anew
  volatile std::sig_atomic_t reading_from_the_background;  // SIGTTIN let in for the read
  // The realtime signals, which end the program too (none: 0 and -1).
  // Their numbers are known only at run time, where the C library has
  // taken some of them for itself.
  int realtime_first;
  int realtime_last;
};
extern HandlerState g_handler_state;

// The handlers restore_setup installs, each with the terminating signals,
// the stop signals and SIGCONT blocked while it runs (handler_mask).
//
// A signal that ends the program: the terminal goes back, then the program
// ends by the same signal, so its parent sees how it ended. Installed by
// catch_terminating (SA_SIGINFO: a fault of the program's own comes again
// by itself).
void on_terminating_signal(int signal_number, siginfo_t *info, void *context);
// A stop: the terminal goes back, the program stops; once it is continued
// (or the stop was discarded, or overtaken by a SIGCONT), raw input again.
// Installed by catch_stop (SA_SIGINFO: who raised it decides how).
void on_stop_signal(int signal_number, siginfo_t *info, void *context);
// Continued, whatever stopped the program (SIGSTOP too): raw input again,
// and the stop signals left at their default action caught again.
void on_continue_signal(int signal_number);

// Catches the stop signal `signal_number` with on_stop_signal, with
// handler_mask and without SA_RESTART.
void catch_stop(int signal_number);
// Catches the terminating signal `signal_number` with on_terminating_signal.
void catch_terminating(int signal_number);
// Whether `signal_number` is one of the signals that end the program.
bool is_terminating(int signal_number);
// Catches again the stop signals on_stop_signal left at their default
// action for the kernel.
void catch_stops_at_default();

// The set of `signal_number` alone.
sigset_t just(int signal_number);

// The signal mask changed as sigprocmask's `how` (SIG_BLOCK, SIG_UNBLOCK
// or SIG_SETMASK) and `signals` say for as long as it lives, and put back
// as it was at its end: the one way the program changes its mask for a
// while, on main's path and in the handlers.
class MaskChanged {
 public:
  MaskChanged(int how, const sigset_t &signals) { sigprocmask(how, &signals, &before_); }
  ~MaskChanged() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  MaskChanged(const MaskChanged &) = delete;
  MaskChanged &operator=(const MaskChanged &) = delete;
  // The mask as it was, and will be again.
  const sigset_t &before() const { return before_; }

 private:
  sigset_t before_;
};

// Catches `signal_number` with `handler`, or gives it back its default
// (SIG_DFL) or ignores it (SIG_IGN), without SA_RESTART and with the mask
// the handlers above run with.
void set_handler(int signal_number, void (*handler)(int));

// The signals the handlers block while they run: the terminating signals,
// the stop signals and SIGCONT.
void handler_mask(sigset_t *mask);

// The one stop sequence, with handler_mask's signals blocked: the terminal
// back, then the stop by `signal_number`, pending and blocked already (a
// stop left pending for the wait, restore_setup) or, with `send_again`,
// sent again to this program first (one its handler took); none if a
// terminating signal waits, or a SIGCONT came meanwhile; raw input back
// after. `caught`: the stop signal is caught again after, else left at
// its default action.
void carry_out_stop(int signal_number, bool send_again, bool caught);

// Its three steps: begin_stop puts the terminal back and lets SIGCONT in;
// let_stop lets the stop signal in, which stops the program there unless a
// SIGCONT has discarded it since; end_stop puts raw input back, unless a
// terminating signal is pending, and blocks SIGCONT again.
void begin_stop();
void let_stop(int signal_number);
void end_stop();

// Whether a terminating signal waits, blocked, for a handler or a stop to end.
bool termination_pending();
// Whether `signal_number` is pending, blocked.
bool pending(int signal_number);

// In the foreground process group of `fd`'s terminal, or on a terminal that
// is not the controlling one (or no terminal), where no job control applies.
bool in_foreground(int fd);

// The saved settings back on the input terminal, if raw input may be in force.
void restore_input_settings();

// Raw input on the input terminal, if it is still wanted and the program is
// in the terminal's foreground; the settings found there first become the
// ones to put back, unless they are its own raw input.
void apply_raw_input();

// The input the key is read in: no echo, no line editing, no signal or
// flow-control keys, 8 bits. Output settings are left alone.
//
// The terminal's own line-break translations stay in force (ICRNL, INLCR):
// what is typed or pasted behind the key arrives, and stays queued for the
// next reader, under them, so that its lines end as a cooked reader expects
// (a paste's CRs as LFs), whenever its bytes came in. The key itself is
// read back as the key typed (typed_ahead.h's as_typed): Enter under ICRNL
// arrives as LF and is 13; the cost is that Ctrl-J, arriving as the same
// LF, is 13 too. IGNCR would make Enter vanish before it reached the
// prompt, so where it is set CRs come through as they are, and ICRNL,
// which it overrides, goes with it: Enter is 13, and a CR typed behind the
// key reaches the next reader as a CR rather than being dropped.
//
// VMIN and VTIME 0: a read takes what is queued, up to the size asked, and
// never waits, so that one system call reads and tells that nothing is
// there; the waits are select's (keyboard.cpp's read_bytes).
termios raw_input_from(const termios &settings);

// Whether two settings are the same in every flag and control character.
bool same_settings(const termios &a, const termios &b);

// The terminal's default colour back (kRenditionPutBack), if the colour was
// changed and not put back since, or dropped if the terminal takes nothing
// for kHeldOutputPatienceMs. Also run at exit, and by getch once it has a
// key from the terminal.
void restore_colour();

// Writes all of `bytes` to `fd`, which does not block (screen.cpp opens it
// so), going on after interrupted and partial writes. While the terminal
// takes nothing, `wait` waits until it takes more, or says to give up.
// Says whether all went out. Async-signal-safe when `wait` is.
bool write_all(int fd, const char *bytes, std::size_t length, bool (*wait)(int fd));

// A wait for write_all: whether the terminal takes more within
// kHeldOutputPatienceMs.
bool writable_soon(int fd);

// Milliseconds on a clock that only goes forward, for the waits' deadlines.
long long now_ms();

// `ms` milliseconds (0 or more) as select's time limit.
timeval time_limit(long long ms);

}  // namespace console

#endif
