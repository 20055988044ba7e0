// Signals and job control: ended, stopped and continued, in the
// foreground and the background, under timeout; harmless signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "anykey_on_terminal.h"
#include "job_round.h"
#include "process_sample.h"

namespace e2e {
namespace {

using e2e::operator<<;  // the rows below print by their names

struct SignalCase {
  const char *name;
  int number;
};

class EndedBySignal : public AnykeyOnTerminal, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndedBySignal, RestoresTheTerminalThenDiesOfTheSameSignal) {
  open();
  start();
  ASSERT_TRUE(wait_for_key_read());
  const int sent = kill(program(), GetParam().number);
  // qemu-user keeps the last realtime signals for itself, and refuses to
  // send them from the program it runs (here the tests themselves).
  if (sent != 0 && errno == EINVAL && kAnykeyEmulator[0] != '\0')
    GTEST_SKIP() << "under " << kAnykeyEmulator << " signal " << GetParam().number
                 << " cannot be sent";
  ASSERT_EQ(sent, 0);
  EXPECT_EQ(ending(), killed_by(GetParam().number));
  expect_prompt_at(5);
  expect_terminal_restored();
}

const SignalCase kTerminatingCases[] = {
    {"Term", SIGTERM}, {"Hup", SIGHUP}, {"Int", SIGINT}, {"Quit", SIGQUIT}};

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal, ::testing::ValuesIn(kTerminatingCases), ByName());

#ifdef SIGRTMIN
// The lowest realtime signal every C library leaves to programs: glibc
// keeps 32 and 33 for itself, musl (the static program's) 32 to 34, and
// refuses a handler for those (its sigaction.c), so there they end the
// program as they come.
constexpr int kMuslFirstRealtime = 35;
const int kFirstRealtimeForPrograms = std::max(SIGRTMIN, kMuslFirstRealtime);
#endif

// Every other signal whose default action ends a program, sent from
// elsewhere; the faults too, which a program otherwise raises itself.
const SignalCase kOtherEndingCases[] = {
    {"Usr1", SIGUSR1},
    {"Usr2", SIGUSR2},
    {"Alrm", SIGALRM},
    {"Vtalrm", SIGVTALRM},
    {"Prof", SIGPROF},
    {"Pipe", SIGPIPE},
    {"Xcpu", SIGXCPU},
    {"Xfsz", SIGXFSZ},
    {"Sys", SIGSYS},
    {"Trap", SIGTRAP},
    {"Abrt", SIGABRT},
    {"Segv", SIGSEGV},
    {"Bus", SIGBUS},
    {"Fpe", SIGFPE},
    {"Ill", SIGILL},
#if defined(__linux__)
    {"Io", SIGIO},
#ifdef SIGPWR
    {"Pwr", SIGPWR},
#endif
#ifdef SIGSTKFLT
    {"Stkflt", SIGSTKFLT},
#endif
#endif
#ifdef SIGRTMIN
    {"RtMin", kFirstRealtimeForPrograms},
    {"RtMax", SIGRTMAX},
#endif
};

INSTANTIATE_TEST_SUITE_P(OtherSignals, EndedBySignal, ::testing::ValuesIn(kOtherEndingCases),
                         ByName());

// A signal the parent ignored stays ignored: the program waits on, and its
// key ends it.
TEST_F(AnykeyOnTerminal, ASignalIgnoredByTheParentStaysIgnored) {
  open();
  Launch launch;
  launch.command = {"/bin/sh", "-c", "trap '' USR1; exec \"$0\"", kAnykey};
  start(launch);
  ASSERT_TRUE(wait_for_key_read());
  ASSERT_EQ(kill(program(), SIGUSR1), 0);
  ASSERT_TRUE(wait_for_key_read());
  press("a");
  EXPECT_EQ(ending(), exited('a'));
  expect_terminal_restored();
}

// Each stop that concerns the terminal (Ctrl-Z from elsewhere, and the
// background stops) puts it back first; SIGCONT brings raw input back.
class StoppedBySignal : public AnykeyOnTerminal,
                        public ::testing::WithParamInterface<SignalCase> {};

TEST_P(StoppedBySignal, RestoresTheTerminalAndContinueResumesTheWait) {
  open();
  start();
  ASSERT_TRUE(wait_for_key_read());

  ASSERT_EQ(kill(program(), GetParam().number), 0);
  int status = 0;
  ASSERT_TRUE(next_status(&status));
  ASSERT_TRUE(WIFSTOPPED(status)) << describe(status);
  expect_terminal_restored();

  ASSERT_EQ(kill(program(), SIGCONT), 0);
  ASSERT_TRUE(next_status(&status));
  EXPECT_TRUE(WIFCONTINUED(status)) << describe(status);
  ASSERT_TRUE(wait_for_key_read()) << "raw input not back after SIGCONT";

  press("a");
  EXPECT_EQ(ending(), exited('a'));
  expect_terminal_restored();
}

const SignalCase kStopCases[] = {{"Tstp", SIGTSTP}, {"Ttin", SIGTTIN}, {"Ttou", SIGTTOU}};

INSTANTIATE_TEST_SUITE_P(Signals, StoppedBySignal, ::testing::ValuesIn(kStopCases), ByName());

// SIGSTOP cannot be caught: the shell puts its own settings back while the
// job is stopped, and the program takes raw input again when continued.
TEST_F(AnykeyOnTerminal, StoppedUncaughtTheShellResetsAndContinueBringsRawInputBack) {
  open();
  start();
  ASSERT_TRUE(wait_for_key_read());
  ASSERT_EQ(kill(program(), SIGSTOP), 0);
  int status = 0;
  ASSERT_TRUE(next_status(&status));
  ASSERT_TRUE(WIFSTOPPED(status)) << describe(status);
  ASSERT_TRUE(reset_settings());

  ASSERT_EQ(kill(program(), SIGCONT), 0);
  ASSERT_TRUE(wait_for_key_read()) << "raw input not back after SIGCONT";
  press("a");
  EXPECT_EQ(ending(), exited('a'));
  expect_terminal_restored();
  EXPECT_EQ(unread_input(), "");
}

// --- job control ---

// Started as a background job (`anykey &`), the program is stopped for
// the terminal's sake, with the terminal as it was.
class InTheBackground : public AnykeyOnTerminal {
 protected:
  void start_stopped(int stop_signal, const ScreenSetup &setup = {}) {
    open(setup);
    Launch launch;
    launch.background = true;
    start(launch);
    int status = 0;
    ASSERT_TRUE(next_status(&status));
    ASSERT_TRUE(WIFSTOPPED(status)) << describe(status);
    EXPECT_EQ(WSTOPSIG(status), stop_signal) << describe(status);
    expect_terminal_restored();
  }

  // The prompt shows, and the read stops the program (SIGTTIN).
  void start_in_the_background() {
    start_stopped(SIGTTIN);
    expect_prompt_at(5);
  }
};

// Under `stty tostop` the prompt's own write stops it (SIGTTOU) before the
// prompt shows; in the foreground the prompt and its colour come, and go.
TEST_F(InTheBackground, StoppedByItsOwnPromptUnderTostopThenBroughtToTheForeground) {
  ScreenSetup setup;
  setup.tostop = true;
  start_stopped(SIGTTOU, setup);
  EXPECT_FALSE(screen_contains(kPromptEnd));
  bring_to_foreground();
  ASSERT_TRUE(wait_for_key_read());
  press("a");
  EXPECT_EQ(ending(), exited('a'));
  expect_prompt_at(5);
  expect_terminal_restored();
}

TEST_F(InTheBackground, BroughtToTheForegroundItReadsItsKey) {
  start_in_the_background();
  bring_to_foreground();
  ASSERT_TRUE(wait_for_key_read());
  press("a");
  EXPECT_EQ(ending(), exited('a'));
  expect_terminal_restored();
  EXPECT_EQ(unread_input(), "");
}

// Stopped while it waits (SIGTSTP from elsewhere), then continued in the
// background (`bg`): its read stops it again (SIGTTIN), whether standard
// input blocks or was left non-blocking, and `fg` brings it back to its key.
struct BlockingCase {
  const char *name;
  bool nonblocking_input;
};

class ContinuedInTheBackground : public AnykeyOnTerminal,
                                 public ::testing::WithParamInterface<BlockingCase> {};

TEST_P(ContinuedInTheBackground, StopsOnItsReadUntilBroughtToTheForeground) {
  open();
  Launch launch;
  launch.nonblocking_input = GetParam().nonblocking_input;
  start(launch);
  ASSERT_TRUE(wait_for_key_read());
  ASSERT_EQ(kill(program(), SIGTSTP), 0);
  int status = 0;
  ASSERT_TRUE(next_status(&status));
  ASSERT_TRUE(WIFSTOPPED(status)) << describe(status);

  continue_in_the_background();
  ASSERT_TRUE(next_status(&status));
  EXPECT_TRUE(WIFCONTINUED(status)) << describe(status);
  ASSERT_TRUE(next_status(&status)) << "still waiting in the background";
  ASSERT_TRUE(WIFSTOPPED(status)) << describe(status);
  EXPECT_EQ(WSTOPSIG(status), SIGTTIN) << describe(status);
  expect_terminal_restored();

  bring_to_foreground();
  ASSERT_TRUE(wait_for_key_read());
  press("a");
  EXPECT_EQ(ending(), exited('a'));
  expect_terminal_restored();
  EXPECT_EQ(unread_input(), "");
}

const BlockingCase kBlockingCases[] = {
    {"Blocking", false},
    {"NonBlocking", true},
};

INSTANTIATE_TEST_SUITE_P(Inputs, ContinuedInTheBackground, ::testing::ValuesIn(kBlockingCases),
                         ByName());

// The settings put back are those the terminal had when the program took
// it in the foreground, and again after each continue: never those of a
// moment when another job held it. A shell's line editor holds the
// terminal while a job started with `&` begins (busybox ash keeps it
// without echo, canonical input or signal keys; fish without VQUIT and
// VSUSP), and gives its own settings back before `fg`; settings changed
// while the program is stopped are the ones wanted from then on.
enum class SettingsMoment {
  kEditorHeldItAtTheStart,  // `anykey &` under a line editor's settings, then `fg`
  kChangedWhileStopped,     // Ctrl-Z, `stty` changes something, `fg`
};

struct SettingsCase {
  const char *name;
  SettingsMoment moment;
};

class SettingsPutBack : public AnykeyOnTerminal,
                        public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsPutBack, AreThoseOfTheLastTimeItTookTheTerminal) {
  open();
  const termios shells = baseline_;
  if (GetParam().moment == SettingsMoment::kEditorHeldItAtTheStart) {
    termios editor = shells;
    editor.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    editor.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    editor.c_cc[VMIN] = 1;
    editor.c_cc[VTIME] = 0;
    baseline_ = editor;
    ASSERT_TRUE(reset_settings());
    Launch launch;
    launch.background = true;
    start(launch);
    int status = 0;
    ASSERT_TRUE(next_status(&status));
    ASSERT_TRUE(WIFSTOPPED(status)) << describe(status);
    baseline_ = shells;  // the shell's own, before it gives the terminal away
    ASSERT_TRUE(reset_settings());
    bring_to_foreground();
  } else {
    start();
    ASSERT_TRUE(wait_for_key_read());
    ASSERT_EQ(kill(program(), SIGTSTP), 0);
    int status = 0;
    ASSERT_TRUE(next_status(&status));
    ASSERT_TRUE(WIFSTOPPED(status)) << describe(status);
    expect_terminal_restored();
    baseline_.c_lflag &= ~static_cast<tcflag_t>(ECHOK);
    baseline_.c_cc[VERASE] = 0x7f;
    ASSERT_TRUE(reset_settings());
    bring_to_foreground();
  }
  ASSERT_TRUE(wait_for_key_read());
  press("a");
  EXPECT_EQ(ending(), exited('a'));
  expect_terminal_restored();
}

const SettingsCase kSettingsCases[] = {
    {"EditorHeldItAtTheStart", SettingsMoment::kEditorHeldItAtTheStart},
    {"ChangedWhileStopped", SettingsMoment::kChangedWhileStopped},
};

INSTANTIATE_TEST_SUITE_P(Jobs, SettingsPutBack, ::testing::ValuesIn(kSettingsCases), ByName());

// A terminating signal, with the SIGCONT that shells (`kill %1`) and
// timeout send along to a stopped job, ends it promptly by that signal.
class EndedInTheBackground : public InTheBackground,
                             public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndedInTheBackground, DiesOfTheSignalWithTheTerminalAsItWas) {
  start_in_the_background();
  ASSERT_EQ(kill(program(), GetParam().number), 0);
  ASSERT_EQ(kill(program(), SIGCONT), 0);
  EXPECT_EQ(ending(), killed_by(GetParam().number));
  expect_terminal_restored();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedInTheBackground, ::testing::ValuesIn(kTerminatingCases),
                         ByName());

// timeout runs its command as a job of its own, outside the terminal's
// foreground unless --foreground: the "press a key or wait" idiom.
struct TimeoutCase {
  const char *name;
  const char *script;  // run by sh with anykey's path as $0
  const char *keys;    // pressed once the key is awaited; none: wait
  int status;
};

class UnderTimeout : public AnykeyOnTerminal, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(UnderTimeout, EndsWithTheKeyOrTimeoutsStatus) {
  const TimeoutCase &c = GetParam();
  open();
  Launch launch;
  launch.command = {"/bin/sh", "-c", c.script, kAnykey};
  const auto started = std::chrono::steady_clock::now();
  start(launch);
  if (*c.keys != '\0') {
    ASSERT_TRUE(wait_for_key_read());
    press(c.keys);
  }
  EXPECT_EQ(ending(), exited(c.status));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  expect_prompt_at(5);
  expect_terminal_restored();
}

const TimeoutCase kTimeoutCases[] = {
    {"InAScript", "timeout 1 \"$0\"", "", 124},
    {"ForegroundNoKey", "timeout --foreground 1 \"$0\"", "", 124},
    {"ForegroundKey", "timeout --foreground 10 \"$0\"", "a", 97},
};

INSTANTIATE_TEST_SUITE_P(Scripts, UnderTimeout, ::testing::ValuesIn(kTimeoutCases), ByName());

// --- signals that come together ---

// Signals sent microseconds apart, the way GNU timeout (without
// --foreground), a shell's `kill` and service managers send SIGTERM and
// SIGCONT, or a stop and a continue cross. Each row runs on a fresh
// terminal round after round, its spacings drawn anew each round from the
// row's ranges (seeded, so a run repeats), until a race of a few percent
// shows; every round is checked whole (harness/job_round.h) and the
// violations are counted by kind.
struct SpacedRange {
  int number;
  int min_us;  // after the signal before it (the first: after the key is awaited)
  int max_us;
};

enum class Outcome {
  kEndsBy,          // killed by `signal`, the terminal as it was
  kReadsOn,         // not stopped in the end: it reads its key, in raw input
  kStopsOnceOnly,   // stops once, the terminal as it was; one `fg` and it reads its key
  kEndsWithTheKey,  // the key `a`, typed just before the signals, ends it
};

// Where the program is when the signals come.
enum class Start {
  kWaitingForItsKey,
  // Started in the background under `stty tostop`: its prompt's write
  // stopped it (SIGTTOU) with the colour half set.
  kStoppedByItsPrompt,
  // Started in the background (`anykey &`), stopped by its read (SIGTTIN),
  // then `fg`: waiting for its key again.
  kBroughtFromTheBackground,
  // Stopped while it waits (SIGTSTP), `bg`, stopped by its read again
  // (SIGTTIN), then `fg`: waiting for its key again.
  kBackAfterBgAndFg,
  // Just started: on its way to its first wait, writing its prompt.
  kJustStarted,
};

// Where a stop signal has been taken by its handler, which can only stop
// the program by sending it again, a SIGCONT that comes in between is
// discarded by it, and the program is left stopped: the window the manual
// page's BUGS gives. There a row's round may end stopped, with the
// terminal as it was, and one `fg` must bring it back; such rounds are
// counted and shown, not failed.
enum class Window {
  kNone,
  kWithoutSignalfd,  // where nothing shows a stop signal pending
  kEverywhere,
};

#ifdef ANYKEY_E2E_WITHOUT_SIGNALFD
constexpr bool kStopsShownPending = false;
#else
constexpr bool kStopsShownPending = true;
#endif

// The kind of a round left stopped in the window.
constexpr char kStoppedInTheWindow[] = "left stopped in the window (BUGS)";

struct RaceCase {
  const char *name;
  std::vector<SpacedRange> signals;
  Outcome outcome;
  int signal;  // for kEndsBy
  Start start = Start::kWaitingForItsKey;
  // Typed once the key is awaited, before the signals: the key `a` and
  // this many bytes behind it, which are the next reader's.
  std::size_t typed_behind_a_key = 0;
  Window window = Window::kNone;
};

bool window_open(const RaceCase &c) {
  return c.window == Window::kEverywhere ||
         (c.window == Window::kWithoutSignalfd && !kStopsShownPending);
}

// `size` bytes of letters and digits, in an order that shows a byte lost
// or moved, and that no setting of the terminal's changes.
std::string letters_and_digits(std::size_t size) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes += kAlphabet[(i * 7 + i / 36) % 36];
  return bytes;
}

// Enough to show a race that spoils 3 rounds in 100 (99 times out of
// 100); ANYKEY_RACE_ROUNDS in the environment sets another number, to
// measure a rate.
constexpr int kRoundsEach = 150;
int rounds_each() {
  const char *rounds = std::getenv("ANYKEY_RACE_ROUNDS");
  return rounds != nullptr ? std::atoi(rounds) : kRoundsEach;
}

class SignalsTogether : public ::testing::TestWithParam<RaceCase> {
 protected:
  // One round: the violations it found.
  std::vector<harness::Violation> run_round(std::mt19937 &random) {
    const RaceCase &c = GetParam();
    harness::JobRound round;
    Launch launch;
    launch.command = {kAnykey};
    harness::RoundSetup setup;
    const bool stopped_by_its_prompt = c.start == Start::kStoppedByItsPrompt;
    launch.background = stopped_by_its_prompt || c.start == Start::kBroughtFromTheBackground;
    setup.tostop = stopped_by_its_prompt;
    std::string failed = round.open(setup);
    if (failed.empty()) failed = round.start(launch);
    if (!failed.empty()) return {{"harness", failed}};
    if (c.start == Start::kJustStarted) {
      // The signals come as it starts.
    } else if (launch.background ? !round.wait_until_stopped() : !round.wait_until_reading()) {
      return {{"never got to its key", "at the start"}};
    }
    if (c.start == Start::kBackAfterBgAndFg) {
      kill(round.program(), SIGTSTP);
      if (!round.wait_until_stopped()) return {{"did not stop", "on its first SIGTSTP"}};
      round.continue_in_the_background();
      if (!round.wait_until_stopped()) return {{"did not stop", "on its read after bg"}};
    }
    if (c.start == Start::kBroughtFromTheBackground || c.start == Start::kBackAfterBgAndFg) {
      if (!round.bring_to_foreground_and_wait() || !round.wait_until_reading()) {
        return {{"never got to its key", "after fg"}};
      }
    }

    const std::string behind = letters_and_digits(c.typed_behind_a_key);
    if (c.typed_behind_a_key > 0) round.type("a" + behind);
    if (c.outcome == Outcome::kEndsWithTheKey) round.type("a");

    std::vector<harness::SpacedSignal> signals;
    for (const SpacedRange &range : c.signals) {
      std::uniform_int_distribution<int> spacing(range.min_us, range.max_us);
      signals.push_back({range.number, std::chrono::microseconds(spacing(random))});
    }
    round.send(signals);

    std::vector<harness::Violation> found;
    harness::Expected expected;
    if (c.outcome == Outcome::kEndsWithTheKey) {
      expected.endings = {exited('a')};
    } else if (c.outcome == Outcome::kEndsBy) {
      expected.endings = {killed_by(c.signal)};
      if (c.typed_behind_a_key > 0) {
        // The signal may also come once the program has ended with its
        // key, or before it has read its key.
        expected.endings.push_back(exited('a'));
        expected.next_reader = behind;
        expected.other_next_readers = {"a" + behind};
      }
      if (window_open(c) && round.settle() == harness::Settled::kStopped) {
        // Stopped with the end pending: the next SIGCONT ends it.
        const std::string difference = settings_difference(round.baseline(), round.settings());
        found.push_back({kStoppedInTheWindow, difference});
        if (!difference.empty()) found.push_back({"stopped, the terminal changed", difference});
        kill(round.program(), SIGCONT);
      }
    } else {
      if (c.outcome == Outcome::kStopsOnceOnly) {
        if (round.wait_until_stopped()) {
          const std::string difference = settings_difference(round.baseline(), round.settings());
          if (!difference.empty()) found.push_back({"stopped, the terminal changed", difference});
          round.bring_to_foreground_and_wait();
        } else {
          found.push_back({"did not stop", ""});
        }
      }
      harness::Settled settled = round.settle();
      if (settled == harness::Settled::kStopped && window_open(c)) {
        const std::string difference = settings_difference(round.baseline(), round.settings());
        found.push_back({kStoppedInTheWindow, difference});
        if (!difference.empty()) found.push_back({"stopped, the terminal changed", difference});
        round.bring_to_foreground_and_wait();
        settled = round.settle();
      }
      if (settled != harness::Settled::kReading) {
        found.push_back({std::string("not reading its key: ") + to_string(settled), ""});
        if (settled == harness::Settled::kStopped) kill(round.program(), SIGCONT);
        round.settle();
      }
      round.type("a");
      expected.endings = {exited('a')};
    }
    const std::vector<harness::Violation> at_the_end = round.finish(expected);
    found.insert(found.end(), at_the_end.begin(), at_the_end.end());
    std::string spacings;
    for (const harness::SpacedSignal &signal : signals) {
      spacings += " " + std::to_string(signal.after.count()) + " us " +
                  (signal.number < 0 ? "fg or bg" : strsignal(signal.number));
    }
    for (harness::Violation &violation : found) violation.detail += " [" + spacings + " ]";
    return found;
  }
};

TEST_P(SignalsTogether, EveryRoundEndsInTheDocumentedState) {
  std::mt19937 random(std::hash<std::string>()(GetParam().name));
  harness::ViolationTally tally;
  const int rounds = rounds_each();
  harness::ViolationTally in_the_window;
  for (int round = 0; round < rounds; ++round) {
    std::vector<harness::Violation> found = run_round(random);
    const auto window_end = std::stable_partition(
        found.begin(), found.end(),
        [](const harness::Violation &v) { return v.kind == kStoppedInTheWindow; });
    in_the_window.add({found.begin(), window_end});
    tally.add({window_end, found.end()});
  }
  if (!in_the_window.empty()) {
    std::cout << "in " << rounds << " rounds:\n" << in_the_window.report();
    RecordProperty("stopped_in_the_window", in_the_window.count(kStoppedInTheWindow));
  }
  EXPECT_TRUE(tally.empty()) << "in " << rounds << " rounds:\n" << tally.report();
}

// Enough SIGCONTs, 10-50 us apart, to cover the few milliseconds in which
// the program ends after its key, the sanitizers' leak check too.
constexpr std::size_t kContinuesAtTheEnd = 200;

const RaceCase kRaceCases[] = {
    // A terminating signal and the SIGCONT behind it: dies of it, not raw.
    {"TermThenCont", {{SIGTERM, 0, 0}, {SIGCONT, 0, 100}}, Outcome::kEndsBy, SIGTERM},
    {"HupThenCont", {{SIGHUP, 0, 0}, {SIGCONT, 0, 100}}, Outcome::kEndsBy, SIGHUP},
    {"IntThenCont", {{SIGINT, 0, 0}, {SIGCONT, 0, 100}}, Outcome::kEndsBy, SIGINT},
    {"QuitThenCont", {{SIGQUIT, 0, 0}, {SIGCONT, 0, 100}}, Outcome::kEndsBy, SIGQUIT},
    // A stop overtaken by its continue: not left stopped.
    {"TstpThenCont",
     {{SIGTSTP, 0, 0}, {SIGCONT, 20, 150}},
     Outcome::kReadsOn,
     0,
     Start::kWaitingForItsKey,
     0,
     Window::kWithoutSignalfd},
    {"TtinThenCont",
     {{SIGTTIN, 0, 0}, {SIGCONT, 20, 150}},
     Outcome::kReadsOn,
     0,
     Start::kWaitingForItsKey,
     0,
     Window::kWithoutSignalfd},
    {"TtouThenCont",
     {{SIGTTOU, 0, 0}, {SIGCONT, 20, 150}},
     Outcome::kReadsOn,
     0,
     Start::kWaitingForItsKey,
     0,
     Window::kWithoutSignalfd},
    // A stop sent on its way to the first wait, and the continue close
    // behind: not left stopped.
    {"TtinAtTheStartThenCont",
     {{SIGTTIN, 250, 500}, {SIGCONT, 10, 40}},
     Outcome::kReadsOn,
     0,
     Start::kJustStarted,
     0,
     Window::kWithoutSignalfd},
    {"TtouAtTheStartThenCont",
     {{SIGTTOU, 250, 500}, {SIGCONT, 10, 40}},
     Outcome::kReadsOn,
     0,
     Start::kJustStarted,
     0,
     Window::kWithoutSignalfd},
    {"TstpAtTheStartThenCont",
     {{SIGTSTP, 250, 500}, {SIGCONT, 10, 40}},
     Outcome::kReadsOn,
     0,
     Start::kJustStarted,
     0,
     Window::kWithoutSignalfd},
    // Two stops: one stop, and one `fg` brings it back.
    {"TstpTwice", {{SIGTSTP, 0, 0}, {SIGTSTP, 20, 80}}, Outcome::kStopsOnceOnly, 0},
    // Back from the background, a stop still stops it.
    {"TstpAfterBackgroundStart",
     {{SIGTSTP, 0, 0}},
     Outcome::kStopsOnceOnly,
     0,
     Start::kBroughtFromTheBackground},
    {"TstpAfterBgAndFg", {{SIGTSTP, 0, 0}}, Outcome::kStopsOnceOnly, 0, Start::kBackAfterBgAndFg},
    // `bg` and `fg` close together: the read from the background stops it
    // (SIGTTIN), and the SIGCONT of `fg` is not lost.
    {"BgThenFg",
     {{harness::kBackgroundStep, 0, 0}, {harness::kForegroundStep, 0, 150}},
     Outcome::kReadsOn,
     0},
    // Brought to the foreground from its prompt's stop, and ended as its
    // write goes on: the colour the write sets goes back.
    {"PromptContinuedThenInt",
     {{harness::kForegroundStep, 0, 0}, {SIGINT, 0, 300}},
     Outcome::kEndsBy,
     SIGINT,
     Start::kStoppedByItsPrompt},
    // A stop, an end and a continue: dies at once, not raw.
    {"TstpTermCont",
     {{SIGTSTP, 0, 0}, {SIGTERM, 0, 50}, {SIGCONT, 0, 50}},
     Outcome::kEndsBy,
     SIGTERM,
     Start::kWaitingForItsKey,
     0,
     Window::kWithoutSignalfd},
    // Continued as it ends with its key (a late SIGCONT of `fg`, or of a
    // shell's `kill -CONT`): it ends as ever, and nothing at its end waits
    // for a stop that the SIGCONT discarded.
    {"ContinuedAsItEnds", std::vector<SpacedRange>(kContinuesAtTheEnd, {SIGCONT, 10, 50}),
     Outcome::kEndsWithTheKey, 0},
    // Ended right behind the key, with a burst typed behind it: none of the
    // burst is lost.
    {"TermRightBehindABurst",
     {{SIGTERM, 0, 1500}},
     Outcome::kEndsBy,
     SIGTERM,
     Start::kWaitingForItsKey,
     1500},
    {"HupRightBehindABurst",
     {{SIGHUP, 0, 1500}},
     Outcome::kEndsBy,
     SIGHUP,
     Start::kWaitingForItsKey,
     1500},
};

INSTANTIATE_TEST_SUITE_P(Races, SignalsTogether, ::testing::ValuesIn(kRaceCases), ByName());

// --- output held ---

// While the terminal takes no output, because Ctrl-S held it before the
// program started or because the emulator stopped reading, a terminating
// signal still ends the program at once, with the settings put back; the
// colour goes back only if the terminal takes it, and then whole. A stop
// too comes at once, and the colour goes back with the key.
enum class Hold {
  kCtrlSBeforeTheStart,  // the prompt's own write waits
  kQueueFullBeforeTheStart,
  kQueueFullWhileWaiting,  // what the signal writes would wait
};

struct HeldOutputCase {
  const char *name;
  Hold hold;
  int signal;
  // SIGTSTP typed on the terminal as Ctrl-Z (input is not raw yet while
  // the prompt's write waits), rather than sent.
  bool typed = false;
};

// Far above the program's own patience with a terminal that takes nothing,
// far below "until Ctrl-Q".
constexpr auto kPromptly = std::chrono::seconds(2);

class OutputHeld : public ::testing::TestWithParam<HeldOutputCase> {};

TEST_P(OutputHeld, ASignalStillEndsOrStopsTheProgramAtOnce) {
  const HeldOutputCase &c = GetParam();
  harness::JobRound round;
  ASSERT_EQ(round.open(), "");
  if (c.hold == Hold::kCtrlSBeforeTheStart) {
    ASSERT_TRUE(round.hold_output());
  } else if (c.hold == Hold::kQueueFullBeforeTheStart) {
    ASSERT_GT(round.fill_output(), 0u);
  }
  Launch launch;
  launch.command = {kAnykey};
  ASSERT_EQ(round.start(launch), "");
  if (c.hold == Hold::kQueueFullWhileWaiting) {
    ASSERT_TRUE(round.wait_until_reading());
    ASSERT_GT(round.fill_output(), 0u);
  } else {
    ASSERT_TRUE(round.wait_until_asleep()) << "the prompt's write never waited";
  }

  if (c.typed) {
    round.type("\x1a");
  } else {
    round.send({{c.signal, std::chrono::microseconds(0)}});
  }
  harness::Expected expected;
  if (c.signal == SIGTSTP) {
    EXPECT_TRUE(round.wait_until_stopped(kPromptly)) << "not stopped while the output is held";
    EXPECT_EQ(settings_difference(round.baseline(), round.settings()), "");
    round.release_output();
    round.bring_to_foreground_and_wait();
    ASSERT_TRUE(round.wait_until_reading());
    round.type("a");
    expected.endings = {exited('a')};
  } else {
    const harness::Settled settled = round.settle(kPromptly);
    EXPECT_EQ(settled, harness::Settled::kEnded)
        << "while the output is held: " << to_string(settled);
    expected.endings = {killed_by(c.signal)};
    // Taken by the terminal before the signal, the prompt's colour stays.
    expected.colour_put_back = c.hold != Hold::kQueueFullWhileWaiting;
  }
  round.release_output();
  harness::ViolationTally tally;
  tally.add(round.finish(expected));
  EXPECT_TRUE(tally.empty()) << tally.report();
}

const HeldOutputCase kHeldOutputCases[] = {
    {"TermAfterCtrlS", Hold::kCtrlSBeforeTheStart, SIGTERM},
    {"Usr1AfterCtrlS", Hold::kCtrlSBeforeTheStart, SIGUSR1},
    {"TstpAfterCtrlS", Hold::kCtrlSBeforeTheStart, SIGTSTP},
    {"CtrlZAfterCtrlS", Hold::kCtrlSBeforeTheStart, SIGTSTP, true},
    {"TermOnAFullQueue", Hold::kQueueFullBeforeTheStart, SIGTERM},
    {"TermWhileWaitingOnAFullQueue", Hold::kQueueFullWhileWaiting, SIGTERM},
    {"HupWhileWaitingOnAFullQueue", Hold::kQueueFullWhileWaiting, SIGHUP},
    {"TstpWhileWaitingOnAFullQueue", Hold::kQueueFullWhileWaiting, SIGTSTP},
};

INSTANTIATE_TEST_SUITE_P(Signals, OutputHeld, ::testing::ValuesIn(kHeldOutputCases), ByName());

#if defined(__linux__)
// Waiting costs nothing, and what only tells the program something (a
// resized window, a finished child) does not end the wait.
TEST_F(AnykeyOnTerminal, WaitsAsleepAndHarmlessSignalsDoNotEndTheWait) {
  open();
  start();
  ASSERT_TRUE(wait_for_key_read());
  expect_asleep();

  // A resized window and a finished child arrive as signals.
  ASSERT_TRUE(resize_window(rows_ - 1, cols_ - 1));
  ASSERT_EQ(kill(program(), SIGCHLD), 0);
  ASSERT_TRUE(wait_until([&] {
    const harness::ProcessSample now = harness::sample_process(program());
    return now.state != 'R' && !now.signal_pending;
  }));
  press("a");
  EXPECT_EQ(ending(), exited('a'));
}
#endif

}  // namespace
}  // namespace e2e
