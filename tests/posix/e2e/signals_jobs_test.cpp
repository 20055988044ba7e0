// Signals and job control: ended, stopped and continued, in the
// foreground and the background, under timeout; harmless signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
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
  ASSERT_EQ(kill(program(), GetParam().number), 0);
  EXPECT_EQ(ending(), killed_by(GetParam().number));
  expect_prompt_at(5);
  expect_terminal_restored();
}

const SignalCase kTerminatingCases[] = {
    {"Term", SIGTERM}, {"Hup", SIGHUP}, {"Int", SIGINT}, {"Quit", SIGQUIT}};

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal, ::testing::ValuesIn(kTerminatingCases), ByName());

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
  kEndsBy,         // killed by `signal`, the terminal as it was
  kReadsOn,        // not stopped in the end: it reads its key, in raw input
  kStopsOnceOnly,  // stops once, the terminal as it was; one `fg` and it reads its key
};

// Where the program is when the signals come.
enum class Start {
  kWaitingForItsKey,
  // Started in the background under `stty tostop`: its prompt's write
  // stopped it (SIGTTOU) with the colour half set.
  kStoppedByItsPrompt,
};

struct RaceCase {
  const char *name;
  std::vector<SpacedRange> signals;
  Outcome outcome;
  int signal;  // for kEndsBy
  Start start = Start::kWaitingForItsKey;
  // Typed once the key is awaited, before the signals: the key `a` and
  // this many bytes behind it, which are the next reader's.
  std::size_t typed_behind_a_key = 0;
};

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
    launch.background = stopped_by_its_prompt;
    setup.tostop = stopped_by_its_prompt;
    std::string failed = round.open(setup);
    if (failed.empty()) failed = round.start(launch);
    if (!failed.empty()) return {{"harness", failed}};
    if (stopped_by_its_prompt ? !round.wait_until_stopped() : !round.wait_until_reading()) {
      return {{"never got to its key", "at the start"}};
    }

    const std::string behind = letters_and_digits(c.typed_behind_a_key);
    if (c.typed_behind_a_key > 0) round.type("a" + behind);

    std::vector<harness::SpacedSignal> signals;
    for (const SpacedRange &range : c.signals) {
      std::uniform_int_distribution<int> spacing(range.min_us, range.max_us);
      signals.push_back({range.number, std::chrono::microseconds(spacing(random))});
    }
    round.send(signals);

    std::vector<harness::Violation> found;
    harness::Expected expected;
    if (c.outcome == Outcome::kEndsBy) {
      expected.endings = {killed_by(c.signal)};
      if (c.typed_behind_a_key > 0) {
        // The signal may also come once the program has ended with its
        // key, or before it has read its key.
        expected.endings.push_back(exited('a'));
        expected.next_reader = behind;
        expected.other_next_readers = {"a" + behind};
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
      const harness::Settled settled = round.settle();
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
  for (int round = 0; round < rounds; ++round) tally.add(run_round(random));
  EXPECT_TRUE(tally.empty()) << "in " << rounds << " rounds:\n" << tally.report();
}

const RaceCase kRaceCases[] = {
    // A terminating signal and the SIGCONT behind it: dies of it, not raw.
    {"TermThenCont", {{SIGTERM, 0, 0}, {SIGCONT, 0, 100}}, Outcome::kEndsBy, SIGTERM},
    {"HupThenCont", {{SIGHUP, 0, 0}, {SIGCONT, 0, 100}}, Outcome::kEndsBy, SIGHUP},
    {"IntThenCont", {{SIGINT, 0, 0}, {SIGCONT, 0, 100}}, Outcome::kEndsBy, SIGINT},
    {"QuitThenCont", {{SIGQUIT, 0, 0}, {SIGCONT, 0, 100}}, Outcome::kEndsBy, SIGQUIT},
    // A stop overtaken by its continue: not left stopped.
    {"TstpThenCont", {{SIGTSTP, 0, 0}, {SIGCONT, 20, 150}}, Outcome::kReadsOn, 0},
    {"TtinThenCont", {{SIGTTIN, 0, 0}, {SIGCONT, 20, 150}}, Outcome::kReadsOn, 0},
    {"TtouThenCont", {{SIGTTOU, 0, 0}, {SIGCONT, 20, 150}}, Outcome::kReadsOn, 0},
    // Two stops: one stop, and one `fg` brings it back.
    {"TstpTwice", {{SIGTSTP, 0, 0}, {SIGTSTP, 20, 80}}, Outcome::kStopsOnceOnly, 0},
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
     SIGTERM},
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

  round.send({{c.signal, std::chrono::microseconds(0)}});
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
    {"TstpAfterCtrlS", Hold::kCtrlSBeforeTheStart, SIGTSTP},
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
