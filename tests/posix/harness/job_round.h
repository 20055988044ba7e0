// One run of a program as a job on a fresh pseudo-terminal, for cases
// that are run many times over (signals that race each other) and for the
// soak: signals sent at spacings of microseconds, the job brought to the
// foreground or sent to the background, and the end checked whole (how
// it ended, every field of the terminal settings, the colour and the
// escape sequences left, what the next reader gets, no process left).
// Nothing here needs a test framework: whatever goes wrong comes back as
// violations, each of a kind, so that the rounds of a case or a soak can
// be counted by kind.
#ifndef ANYKEY_TESTS_POSIX_HARNESS_JOB_ROUND_H
#define ANYKEY_TESTS_POSIX_HARNESS_JOB_ROUND_H

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulated_screen.h"
#include "pty_session.h"

namespace harness {

// Something that went wrong in a round: its kind, the same short name for
// every round that goes wrong the same way, and what was seen.
struct Violation {
  std::string kind;
  std::string detail;
};

// Violations counted by kind over many rounds, with the first few seen of
// each kind to show.
class ViolationTally {
 public:
  static constexpr int kExamplesShown = 3;

  void add(const std::vector<Violation> &violations);
  bool empty() const { return counts_.empty(); }
  int count(const std::string &kind) const;
  // A kind a line, with its count, and the first few of them in full.
  std::string report() const;

 private:
  std::map<std::string, int> counts_;
  std::map<std::string, std::string> examples_;
};

// Bytes as text to show: printable ASCII as it is, the rest as \xNN.
std::string printable(const std::string &bytes);

// A signal, sent `after` the one before it (for the first: at once); or,
// for these numbers, `fg` and `bg` as the mini shell takes them.
constexpr int kForegroundStep = -1;
constexpr int kBackgroundStep = -2;
struct SpacedSignal {
  int number;
  std::chrono::microseconds after;
};

// Where a program has got to once what was sent to it has done its work.
enum class Settled {
  kEnded,    // exited or killed
  kReading,  // waits for its key: in the foreground, raw input, asleep, no signal pending
  kStopped,  // stopped, and nothing is going to continue it
  kNeither,  // none of these within the time given
};
const char *to_string(Settled settled);

// What a round must end with.
struct Expected {
  std::vector<std::string> endings;  // describe() of each wait status allowed
  bool terminal_kept = true;         // its settings and colour as they were before
  bool colour_put_back = true;       // else it may stay (but no sequence left open)
  bool next_reader_checked = true;   // and then the next reader gets `next_reader`
  std::string next_reader;
  // Also right for the next reader: what it gets where the signals may
  // have come before the key was read.
  std::vector<std::string> other_next_readers;
};

struct RoundSetup {
  int rows = 25;
  int cols = 80;
  bool tostop = false;  // background output stops the writer (stty tostop)
};

class JobRound {
 public:
  // How long a round waits for any one thing before it calls it a fault.
  // Generous, for the sanitizer build on a loaded machine; a passing round
  // never waits this long.
  static constexpr std::chrono::milliseconds kPatience{10000};
  // A job seen stopped for this long, with nothing more sent to it, is
  // stopped for good.
  static constexpr std::chrono::milliseconds kStoppedForGood{200};

  JobRound();
  ~JobRound();
  JobRound(const JobRound &) = delete;
  JobRound &operator=(const JobRound &) = delete;

  // A pseudo-terminal with distinctive settings (pty_session.h) and an
  // emulated screen of its size, painted with a pen of its own. Empty, or
  // what failed.
  std::string open(const RoundSetup &setup = {});
  // Starts `launch`'s program as the mini shell's job and waits until the
  // shell has said which process it is. Empty, or what failed.
  std::string start(const Launch &launch);
  pid_t program() const { return session_.program(); }
  const termios &baseline() const { return baseline_; }
  termios settings() const { return session_.settings(); }
  // The file status flags of the program's standard input.
  int input_flags() const { return session_.input_flags(); }

  // Typed on the terminal.
  void type(const std::string &bytes);
  // Keys typed before the program starts, and their echo waited for, as a
  // shell's terminal would show them.
  bool type_ahead(const std::string &keys);
  // Whether the program waits for its key (Settled::kReading) within
  // `patience`.
  bool wait_until_reading(std::chrono::milliseconds patience = kPatience);
  // Sends the signals (and `fg` and `bg`), each after its spacing (a busy
  // wait, to the microsecond).
  void send(const std::vector<SpacedSignal> &signals) const;
  // The busy wait itself.
  static void wait_exactly(std::chrono::microseconds spacing);
  // `fg` and `bg`, as the mini shell does them.
  bool bring_to_foreground() const { return session_.bring_to_foreground(); }
  // `fg`, and the wait until the shell has given the program the terminal,
  // so that a shell slow to come to it is not taken for a program that
  // stays stopped (its SIGCONT follows at once).
  bool bring_to_foreground_and_wait();
  bool continue_in_the_background() const { return session_.continue_in_the_background(); }
  // Holds the terminal's output back, as Ctrl-S does under IXON.
  bool hold_output() const;
  // The emulator stops reading: the terminal's output queue fills up until
  // a write from the program would wait, and nothing is read from it until
  // resume_reading. Returns the bytes it took to fill.
  std::size_t fill_output();
  void resume_reading();
  // Lets the output go again: a Ctrl-Q for a Ctrl-S, and reading again.
  void release_output();
  // Whether the program sleeps (in the kernel) within `patience`.
  bool wait_until_asleep(std::chrono::milliseconds patience = kPatience);
  // Closes the terminal's emulator side: the terminal hangs up.
  void hang_up();
  // Reads what the terminal has written since, into the screen.
  void drain();

  // Waits until the program has ended, reads its key or stays stopped, for
  // at most `patience`.
  Settled settle(std::chrono::milliseconds patience = kPatience);
  // The wait statuses reported so far, as words (describe()).
  const std::vector<std::string> &statuses() const { return statuses_; }
  bool ended() const { return ended_; }
  // Whether the shell reports the program stopped within `patience`.
  bool wait_until_stopped(std::chrono::milliseconds patience = kPatience);

  // Waits for the end (at most kPatience; then the program is killed and
  // that is a violation of its own) and checks it against `expected`.
  std::vector<Violation> finish(const Expected &expected);

  // All the terminal has written since the program started.
  const std::string &output() const { return output_; }

 private:
  // With `reading_settles` false, only an end or a stop for good settles.
  Settled settle(std::chrono::milliseconds patience, bool reading_settles);
  void poll_statuses();
  void check_terminal(bool colour_put_back, std::vector<Violation> *violations);

  PtySession session_;
  std::unique_ptr<EmulatedScreen> screen_;
  termios baseline_{};
  VTermColor painted_background_{};
  std::string output_;
  std::vector<std::string> statuses_;
  bool ended_ = false;
  bool hung_up_ = false;
  bool reading_paused_ = false;
  int rows_ = 0;
  int cols_ = 0;
};

}  // namespace harness

#endif
