// What is typed or pasted behind the key, as terminals really send it: a
// paste written in pieces a little apart, the way emulators, tmux, screen
// and ssh write one into the terminal, and signals that come right behind a
// burst. The next reader must get every byte behind the key, in order, its
// lines ended as a cooked reader expects, on the program's own terminal
// (where a byte may go back) and on another (where none may). Each row
// runs many rounds on fresh terminals and counts what went wrong by kind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "anykey_on_terminal.h"
#include "job_round.h"
#include "process_sample.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The terminal the program reads its key from.
enum class KeyTerminal {
  kOwn,      // its controlling terminal: a byte may go back
  kAnother,  // not its controlling terminal: nothing may go back
};

using e2e::operator<<;  // the rows below print by their names

const char *suffix(KeyTerminal terminal) {
  return terminal == KeyTerminal::kOwn ? "" : "OnAnotherTerminal";
}

std::ostream &operator<<(std::ostream &out, KeyTerminal terminal) {
  return out << (terminal == KeyTerminal::kOwn ? "its own terminal" : "another terminal");
}

// Each row runs on both terminals, named after the row and the terminal.
const auto kBothTerminals = ::testing::Values(KeyTerminal::kOwn, KeyTerminal::kAnother);

struct ByRowAndTerminal {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<std::tuple<Row, KeyTerminal>> &row) const {
    return std::string(std::get<0>(row.param).name) + suffix(std::get<1>(row.param));
  }
};

// How often the writer looks whether its next piece is due.
constexpr auto kWriterTick = std::chrono::microseconds(50);

// Numbered lines, each ended by `line_end`, `size` bytes in all: a byte
// out of place tells where it came from. A terminal pastes them ended by
// CR; ended by LF, no setting of the terminal changes them.
std::string numbered_lines(std::size_t size, char line_end) {
  std::string text;
  for (unsigned line = 1; text.size() < size; ++line) {
    char row[32];
    std::snprintf(row, sizeof row, "line %06u of a paste%c", line, line_end);
    text += row;
  }
  text.resize(size);
  return text;
}

// `text` with its CRs as the LFs the terminal's ICRNL makes of them.
std::string with_line_feeds(std::string text) {
  std::replace(text.begin(), text.end(), '\r', '\n');
  return text;
}

// Where `got` first differs from `expected`, in words.
std::string first_difference(const std::string &expected, const std::string &got) {
  const auto at = static_cast<std::size_t>(
      std::mismatch(expected.begin(), expected.end(), got.begin(), got.end()).first -
      expected.begin());
  const auto shown = [](const std::string &text, std::size_t from) {
    std::string excerpt;
    for (const char c : text.substr(std::min(from, text.size()), 24))
      excerpt += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    return '"' + excerpt + '"';
  };
  return std::to_string(got.size()) + " of " + std::to_string(expected.size()) +
         " bytes, the first " + std::to_string(at) + " in place, then " + shown(got, at) +
         " where " + shown(expected, at) + " belongs";
}

// The faults of what the next reader got of `sent`: bytes lost, added or
// moved; and lines that do not end as a cooked reader expects.
std::vector<harness::Violation> next_reader_faults(const std::string &sent,
                                                   const std::string &got) {
  const std::string expected = with_line_feeds(sent);
  if (got == expected) return {};
  if (with_line_feeds(got) == expected)
    return {{"lines ended by CR", first_difference(expected, got)}};
  return {{"bytes lost or out of order", first_difference(expected, with_line_feeds(got))}};
}

// A program on a fresh terminal of its own, waiting for its key: the
// steps every round here takes first. Empty, or what failed.
std::string start_waiting(harness::PtySession &session, termios *baseline, KeyTerminal terminal) {
  termios initial{};
  if (!session.open(25, 80) || !session.read_settings(&initial)) return "no terminal";
  *baseline = harness::distinctive_settings(initial);
  if (!session.set_settings(*baseline)) return "settings not set";
  Launch launch;
  launch.command = {kAnykey};
  if (terminal == KeyTerminal::kAnother) {
    launch.controlling_terminal = false;
    launch.output = Stream::kFile;
  }
  if (const std::string failed = session.start(launch); !failed.empty()) return failed;
  const auto deadline = Clock::now() + kPatience;
  while (!session.poll_started()) {
    if (Clock::now() > deadline) return "the session leader never started the program";
    session.wait_for_news(kPollSliceMs);
  }
  if (!harness::wait_until_reading(session.program(), session.terminal(), kPatience,
                                   std::chrono::milliseconds(kPollSliceMs),
                                   [&] { session.take_output(); }))
    return "the program never read its key";
  return "";
}

// --- a burst in one write ---

// A burst far longer than any key, as an unbracketed paste at the prompt
// sends it: its first byte is the key, and the next reader gets every byte
// behind it, none lost and in order, on the program's own terminal (where
// bytes may go back) and on another (where none may). How much of a burst
// the kernel has moved into the terminal's input queue when the key is
// read differs from run to run, so each size is tried on a fresh terminal
// in many rounds; a fault in 5% of them shows at least once in 95% of
// runs.
constexpr int kBurstRounds = 60;

struct BurstCase {
  const char *name;
  std::size_t behind;  // bytes in the burst behind the key
  // What comes first in the burst, before the key: reports, skipped.
  std::string before = "";
};

std::string repeated(const std::string &text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// One round on a terminal of its own: the program waits for its key, the
// burst comes, and the next reader, once the program has ended, takes what
// is left while the rest of a burst longer than the terminal holds is
// typed. Empty when all went right, else what went wrong.
std::string burst_round(const std::string &before, const std::string &behind,
                        KeyTerminal terminal) {
  const std::string burst = before + "a" + behind;
  harness::PtySession session;
  termios baseline{};
  if (const std::string failed = start_waiting(session, &baseline, terminal); !failed.empty())
    return failed;
  const auto deadline = Clock::now() + kPatience;
  const auto waiting = [&] {
    session.wait_for_news(kPollSliceMs);
    return Clock::now() < deadline;
  };
  std::size_t typed = session.type_some(burst, 0);
  int status = 0;
  while (!session.poll_status(&status) || !(WIFEXITED(status) || WIFSIGNALED(status))) {
    typed = session.type_some(burst, typed);
    if (!waiting()) return "the program never ended";
  }
  if (describe(status) != exited('a')) return describe(status);
  const std::string settings_left = settings_difference(baseline, session.settings());
  if (!settings_left.empty()) return "terminal settings not restored: " + settings_left;
  std::string next_reader;
  for (;;) {
    typed = session.type_some(burst, typed);
    const std::string read = session.unread_input();
    session.take_output();
    next_reader += read;
    if (read.empty() && typed == burst.size()) break;
    if (Clock::now() > deadline) return "the burst was never typed whole";
  }
  return behind == next_reader ? "" : first_difference(behind, next_reader);
}

class BurstBehindTheKey : public ::testing::TestWithParam<std::tuple<BurstCase, KeyTerminal>> {};

TEST_P(BurstBehindTheKey, ReachesTheNextReaderWholeAndInOrder) {
  const auto &[c, terminal] = GetParam();
  const std::string behind = numbered_lines(c.behind, '\n');
  int faults = 0;
  std::string first_fault;
  for (int round = 1; round <= kBurstRounds; ++round) {
    const std::string fault = burst_round(c.before, behind, terminal);
    if (fault.empty()) continue;
    if (++faults == 1) first_fault = "round " + std::to_string(round) + ": " + fault;
  }
  EXPECT_EQ(faults, 0) << "of " << kBurstRounds << " rounds; the first, " << first_fault;
}

const BurstCase kBurstCases[] = {
    {"Of2000Bytes", 2000},
    {"Of3000Bytes", 3000},
    {"Of4000Bytes", 4000},
    {"Of4095Bytes", 4095},
    {"Of4096Bytes", 4096},
    {"Of8000Bytes", 8000},
    {"Of20000Bytes", 20000},
    {"OfAMebibyte", 1 << 20},
    {"Of2000BytesBehindAFocusReport", 2000, "\x1b[I"},
    {"Of3000BytesBehindAFocusReport", 3000, "\x1b[I"},
    {"Of8000BytesBehindAFocusReport", 8000, "\x1b[I"},
    {"OfAMebibyteBehindAFocusReport", 1 << 20, "\x1b[I"},
    // A mouse report, the key, and a flood behind it.
    {"Of2100BytesBehindAMouseReport", 2100, "\x1b[<0;10;5M"},
    {"Of3000BytesBehindAMouseReport", 3000, "\x1b[<0;10;5M"},
    {"Of6000BytesBehindAMouseReport", 6000, "\x1b[<0;10;5M"},
    {"Of3000BytesBehind20MouseReports", 3000, repeated("\x1b[<32;10;5M", 20)},
};

INSTANTIATE_TEST_SUITE_P(TypeAhead, BurstBehindTheKey,
                         ::testing::Combine(::testing::ValuesIn(kBurstCases), kBothTerminals),
                         ByRowAndTerminal());

// --- a paste written as emulators write it ---

struct PasteCase {
  const char *name;
  std::size_t size;  // the whole paste; its first byte is the key
  std::size_t min_piece;
  std::size_t max_piece;
  int min_gap_us;  // from one piece to the next
  int max_gap_us;
  int rounds;
};

// One round: the program waits, the paste comes in pieces, each piece
// written as far as the terminal takes it, the next one when it is due;
// once the program has ended, the next reader reads on until the paste is
// all written and read.
std::vector<harness::Violation> paste_round(const PasteCase &c, KeyTerminal terminal,
                                            std::mt19937 &random) {
  const std::string paste = numbered_lines(c.size, '\r');
  harness::PtySession session;
  termios baseline{};
  if (const std::string failed = start_waiting(session, &baseline, terminal); !failed.empty())
    return {{"harness", failed}};

  std::uniform_int_distribution<std::size_t> piece(c.min_piece, c.max_piece);
  std::uniform_int_distribution<int> gap(c.min_gap_us, c.max_gap_us);
  std::size_t due_end = 0;  // the paste is due up to here
  std::size_t typed = 0;
  auto next_due = Clock::now();
  bool ended = false;
  std::string next_reader;
  std::vector<harness::Violation> faults;
  const auto deadline = Clock::now() + kPatience;
  for (;;) {
    const auto now = Clock::now();
    if (due_end < paste.size() && now >= next_due) {
      due_end = std::min(paste.size(), due_end + piece(random));
      next_due = now + std::chrono::microseconds(gap(random));
    }
    typed = session.type_some(std::string_view(paste).substr(0, due_end), typed);
    session.take_output();
    int status = 0;
    if (!ended && session.poll_status(&status)) {
      if (WIFSTOPPED(status) || WIFCONTINUED(status)) continue;
      ended = true;
      if (describe(status) != exited(paste[0]))
        faults.push_back({"wrong ending", describe(status)});
      const std::string settings_left = settings_difference(baseline, session.settings());
      if (!settings_left.empty()) faults.push_back({"terminal not restored", settings_left});
    }
    if (ended) {
      const std::string read = session.unread_input();
      next_reader += read;
      if (read.empty() && typed == paste.size()) break;
    }
    if (now > deadline) {
      faults.push_back({ended ? "the paste was never read whole" : "the program never ended",
                        std::to_string(typed) + " bytes written"});
      return faults;
    }
    std::this_thread::sleep_for(kWriterTick);
  }
  const auto read_faults = next_reader_faults(paste.substr(1), next_reader);
  faults.insert(faults.end(), read_faults.begin(), read_faults.end());
  return faults;
}

class PasteInPieces : public ::testing::TestWithParam<std::tuple<PasteCase, KeyTerminal>> {};

TEST_P(PasteInPieces, ReachesTheNextReaderWholeInOrderAndWithItsLinesEnded) {
  const auto &[c, terminal] = GetParam();
  std::mt19937 random(std::hash<std::string>()(c.name));
  harness::ViolationTally tally;
  for (int round = 0; round < c.rounds; ++round) tally.add(paste_round(c, terminal, random));
  EXPECT_TRUE(tally.empty()) << "in " << c.rounds << " rounds:\n" << tally.report();
}

const PasteCase kPasteCases[] = {
    {"FiveKiBInKiBPieces200UsApart", 5 << 10, 1024, 1024, 200, 200, 20},
    {"FiveKiBInKiBPieces1MsApart", 5 << 10, 1024, 1024, 1000, 1000, 20},
    {"FiveKiBInKiBPieces3MsApart", 5 << 10, 1024, 1024, 3000, 3000, 20},
    {"SixtyFourKiBInPiecesOfAnySize", 64 << 10, 256, 4096, 200, 3000, 10},
    {"AMebibyteInPiecesOfAnySize", 1 << 20, 256, 4096, 200, 3000, 3},
};

INSTANTIATE_TEST_SUITE_P(TypeAhead, PasteInPieces,
                         ::testing::Combine(::testing::ValuesIn(kPasteCases), kBothTerminals),
                         ByRowAndTerminal());

// --- a signal right behind a burst ---

// The key `a` and this many bytes behind it in one burst, then a signal
// 0-3 ms later: while the program reads its key, restores the terminal and
// ends, or before.
constexpr std::size_t kBurstBehind = 1500;
constexpr int kLatestSignalUs = 3000;
constexpr int kSignalRounds = 60;

struct SignalBehindCase {
  const char *name;
  int signal;
  // The program catches it and puts the terminal back first; else the
  // signal's default action ends the program as it is.
  bool caught;
  bool stops = false;  // a stop: continued, the program reads on
};

// `size` bytes of letters and digits, which no setting of the terminal's
// changes, in an order that shows a byte lost or moved.
std::string letters_and_digits(std::size_t size) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes += kAlphabet[(i * 7 + i / 36) % 36];
  return bytes;
}

std::vector<harness::Violation> signal_round(const SignalBehindCase &c, KeyTerminal terminal,
                                             std::mt19937 &random) {
  harness::PtySession session;
  termios baseline{};
  if (const std::string failed = start_waiting(session, &baseline, terminal); !failed.empty())
    return {{"harness", failed}};
  const std::string behind = letters_and_digits(kBurstBehind);
  const int spacing_us = std::uniform_int_distribution<int>(0, kLatestSignalUs)(random);
  session.type("a" + behind);
  harness::JobRound::wait_exactly(std::chrono::microseconds(spacing_us));
  kill(session.program(), c.signal);

  std::vector<harness::Violation> faults;
  const std::string when = " [" + std::to_string(spacing_us) + " us]";
  const auto deadline = Clock::now() + kPatience;
  int status = 0;
  for (;;) {
    session.take_output();
    if (session.poll_status(&status)) {
      if (WIFEXITED(status) || WIFSIGNALED(status)) break;
      if (WIFSTOPPED(status) && !c.stops) faults.push_back({"stopped", describe(status) + when});
      if (WIFSTOPPED(status)) session.bring_to_foreground();
      continue;
    }
    if (Clock::now() > deadline) {
      kill(session.program(), SIGKILL);
      return {{"never ended", when}};
    }
    session.wait_for_news(kPollSliceMs);
  }
  const bool by_the_signal = WIFSIGNALED(status) && WTERMSIG(status) == c.signal;
  // Before the key is read, the signal ends the program with the key
  // still queued; after, the program ends with the key.
  if (!by_the_signal && describe(status) != exited('a'))
    faults.push_back({"wrong ending", describe(status) + when});
  if (c.caught || !by_the_signal) {
    const std::string settings_left = settings_difference(baseline, session.settings());
    if (!settings_left.empty()) faults.push_back({"terminal not restored", settings_left + when});
  }
  const std::string next_reader = session.unread_input();
  if (next_reader != behind && next_reader != "a" + behind)
    faults.push_back({"bytes lost or out of order", first_difference(behind, next_reader) + when});
  return faults;
}

class SignalRightBehindABurst
    : public ::testing::TestWithParam<std::tuple<SignalBehindCase, KeyTerminal>> {};

TEST_P(SignalRightBehindABurst, LosesNothingOfTheBurst) {
  const auto &[c, terminal] = GetParam();
  std::mt19937 random(std::hash<std::string>()(c.name));
  harness::ViolationTally tally;
  for (int round = 0; round < kSignalRounds; ++round) tally.add(signal_round(c, terminal, random));
  EXPECT_TRUE(tally.empty()) << "in " << kSignalRounds << " rounds:\n" << tally.report();
}

const SignalBehindCase kSignalBehindCases[] = {
    {"Term", SIGTERM, true},
    {"Hup", SIGHUP, true},
    {"Int", SIGINT, true},
    {"Quit", SIGQUIT, true},
    {"Tstp", SIGTSTP, true, true},
    // Not caught: the program ends as it is, and the burst stays queued.
    {"Usr1", SIGUSR1, false},
    {"Alrm", SIGALRM, false},
};

INSTANTIATE_TEST_SUITE_P(TypeAhead, SignalRightBehindABurst,
                         ::testing::Combine(::testing::ValuesIn(kSignalBehindCases),
                                            kBothTerminals),
                         ByRowAndTerminal());

}  // namespace
}  // namespace e2e
