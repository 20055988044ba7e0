#include "job_round.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "process_sample.h"

namespace harness {
namespace {

// The pen a previous program left: the terminal's default foreground on
// blue, so that a foreground put back to the default shows as the colour
// found, whether the program changed it or not.
constexpr char kPaintedPen[] = "\x1b[0;44m\x1b[2J\x1b[4;1H";

// Fed to the screen behind everything the program wrote: a character the
// next program prints, which shows only if no escape sequence was left
// open to swallow it (it is a final byte too).
constexpr char kNextProgramsText = 'Z';

// How often a wait looks again when nothing wakes it.
constexpr int kLookEveryMs = 1;

using Clock = std::chrono::steady_clock;

// The processes of a process group that have not ended (zombies have),
// each with its name and state as /proc shows them.
std::string live_members_of_group(pid_t group) {
  std::string members;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return "?";
  while (const dirent *entry = readdir(proc)) {
    const std::string stat = read_proc_file(std::string("/proc/") + entry->d_name + "/stat");
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(stat.substr(name_end + 2));
    char state = '?';
    pid_t parent = 0;
    pid_t its_group = 0;
    fields >> state >> parent >> its_group;
    if (its_group == group && state != 'Z') {
      members += stat.substr(0, name_end + 1) + " " + state + "; ";
    }
  }
  closedir(proc);
  return members;
}

// The sanitizers' leak check at exit stops the program's threads with
// ptrace (LeakSanitizer's StopTheWorld): its PTRACE_ATTACH sends SIGSTOP,
// and a SIGCONT generated before the program takes it discards it, as the
// kernel discards every pending stop signal for a SIGCONT. The check's
// tracer then waits for a stop that never comes, and the program spins at
// its end, running, until it is killed. A round's SIGCONT, `fg` or `bg`
// may come just as the program ends, so a round runs it without the leak
// check: `ASAN_OPTIONS=detect_leaks=0`, added to what is there, which a
// program built without the sanitizers ignores.
Launch without_leak_check(Launch launch) {
  constexpr char kOptions[] = "ASAN_OPTIONS=";
  constexpr char kNoLeakCheck[] = "detect_leaks=0";
  if (!launch.environment) {
    launch.environment.emplace();
    for (char **variable = environ; *variable != nullptr; ++variable)
      launch.environment->push_back(*variable);
  }
  for (std::string &variable : *launch.environment) {
    if (variable.rfind(kOptions, 0) == 0) {
      variable += std::string(":") + kNoLeakCheck;
      return launch;
    }
  }
  launch.environment->push_back(std::string(kOptions) + kNoLeakCheck);
  return launch;
}

}  // namespace

void ViolationTally::add(const std::vector<Violation> &violations) {
  for (const Violation &violation : violations) {
    if (counts_[violation.kind]++ < kExamplesShown)
      examples_[violation.kind] += "\n    " + violation.detail;
  }
}

int ViolationTally::count(const std::string &kind) const {
  const auto found = counts_.find(kind);
  return found == counts_.end() ? 0 : found->second;
}

std::string ViolationTally::report() const {
  std::ostringstream out;
  for (const auto &[kind, count] : counts_) {
    out << kind << ": " << count << examples_.at(kind) << "\n";
  }
  return out.str();
}

const char *to_string(Settled settled) {
  switch (settled) {
    case Settled::kEnded:
      return "ended";
    case Settled::kReading:
      return "reading its key";
    case Settled::kStopped:
      return "stopped for good";
    case Settled::kNeither:
      return "not settled";
  }
  return "?";
}

JobRound::JobRound() = default;
JobRound::~JobRound() = default;

std::string JobRound::open(const RoundSetup &setup) {
  rows_ = setup.rows;
  cols_ = setup.cols;
  if (!session_.open(rows_, cols_)) return std::string("no pseudo-terminal: ") + strerror(errno);
  termios initial{};
  if (!session_.read_settings(&initial)) return "no terminal settings";
  baseline_ = distinctive_settings(initial);
  if (setup.tostop) baseline_.c_lflag |= TOSTOP;
  if (!session_.set_settings(baseline_)) return "terminal settings not set";
  screen_ = std::make_unique<EmulatedScreen>(rows_, cols_, [this](const std::string &reply) {
    if (!hung_up_) session_.type(reply);
  });
  screen_->feed(kPaintedPen);
  painted_background_ = screen_->pen(VTERM_ATTR_BACKGROUND);
  return "";
}

std::string JobRound::start(const Launch &launch) {
  const std::string failed = session_.start(without_leak_check(launch));
  if (!failed.empty()) return failed;
  const auto deadline = Clock::now() + kPatience;
  while (!session_.poll_started()) {
    if (Clock::now() > deadline) return "the mini shell never started the program";
    session_.wait_for_news(kLookEveryMs);
  }
  return "";
}

void JobRound::type(const std::string &bytes) { session_.type(bytes); }

bool JobRound::bring_to_foreground_and_wait() {
  if (!bring_to_foreground()) return false;
  const auto deadline = Clock::now() + kPatience;
  while (session_.foreground_group() != program()) {
    poll_statuses();
    if (ended_ || Clock::now() > deadline) return false;
    session_.wait_for_news(kLookEveryMs);
  }
  return true;
}

bool JobRound::type_ahead(const std::string &keys) {
  type(keys);
  // The echo comes back once the line discipline has taken them all.
  const auto deadline = Clock::now() + kPatience;
  std::string echo;
  while (Clock::now() < deadline) {
    const std::string more = session_.take_output();
    echo += more;
    screen_->feed(more);
    if (echo.size() >= keys.size()) return true;
    session_.wait_for_news(kLookEveryMs);
  }
  return false;
}

bool JobRound::wait_until_reading(std::chrono::milliseconds patience) {
  return settle(patience) == Settled::kReading;
}

void JobRound::wait_exactly(std::chrono::microseconds spacing) {
  const auto until = Clock::now() + spacing;
  while (Clock::now() < until) {
  }
}

void JobRound::send(const std::vector<SpacedSignal> &signals) const {
  for (const SpacedSignal &signal : signals) {
    wait_exactly(signal.after);
    if (signal.number == kForegroundStep) {
      bring_to_foreground();
    } else if (signal.number == kBackgroundStep) {
      continue_in_the_background();
    } else {
      kill(program(), signal.number);
    }
  }
}

bool JobRound::hold_output() const {
  session_.type("\x13");  // Ctrl-S, taken by the line discipline under IXON
  const auto deadline = Clock::now() + kPatience;
  while (!session_.output_stopped()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kLookEveryMs));
  }
  return true;
}

std::size_t JobRound::fill_output() {
  drain();
  reading_paused_ = true;
  return session_.fill_output('.');
}

void JobRound::resume_reading() {
  reading_paused_ = false;
  drain();
}

void JobRound::release_output() {
  if (session_.output_stopped()) session_.type("\x11");
  resume_reading();
}

bool JobRound::wait_until_asleep(std::chrono::milliseconds patience) {
  return harness::wait_until_asleep(program(), patience, std::chrono::milliseconds(kLookEveryMs));
}

void JobRound::hang_up() {
  drain();
  hung_up_ = true;
  session_.hang_up();
}

void JobRound::drain() {
  if (reading_paused_) return;
  const std::string more = session_.take_output();
  output_ += more;
  screen_->feed(more);
}

void JobRound::poll_statuses() {
  int status = 0;
  while (!ended_ && session_.poll_status(&status)) {
    statuses_.push_back(describe(status));
    ended_ = WIFEXITED(status) || WIFSIGNALED(status);
  }
}

bool JobRound::wait_until_stopped(std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  for (std::size_t seen = statuses_.size();; seen = statuses_.size()) {
    drain();
    poll_statuses();
    for (std::size_t i = seen; i < statuses_.size(); ++i) {
      if (statuses_[i].rfind("stopped", 0) == 0) return true;
    }
    if (ended_ || Clock::now() > deadline) return false;
    session_.wait_for_news(kLookEveryMs);
  }
}

Settled JobRound::settle(std::chrono::milliseconds patience) { return settle(patience, true); }

Settled JobRound::settle(std::chrono::milliseconds patience, bool reading_settles) {
  const auto deadline = Clock::now() + patience;
  auto stopped_at = Clock::time_point::max();
  bool reading_before = false;
  for (;;) {
    drain();
    poll_statuses();
    if (ended_) return Settled::kEnded;
    const ProcessSample sample = sample_process(program());
    termios settings{};
    const bool raw = session_.read_settings(&settings) && is_raw_input(settings);
    // Twice in a row, so that a handler that has just put raw input back
    // and is about to stop the program does not pass for a reader.
    const bool reading = sample.state == 'S' && raw && !sample.signal_pending &&
                         session_.foreground_group() == program();
    if (reading && reading_before && reading_settles) return Settled::kReading;
    reading_before = reading;
    const auto now = Clock::now();
    if (sample.state == 'T') {
      if (stopped_at == Clock::time_point::max()) stopped_at = now;
      if (now - stopped_at >= kStoppedForGood) return Settled::kStopped;
    } else {
      stopped_at = Clock::time_point::max();
    }
    if (now > deadline) return Settled::kNeither;
    session_.wait_for_news(kLookEveryMs);
  }
}

std::vector<Violation> JobRound::finish(const Expected &expected) {
  std::vector<Violation> violations;
  const Settled settled = settle(kPatience, false);
  if (settled != Settled::kEnded) {
    const std::string proc = "/proc/" + std::to_string(program());
    std::string syscall = read_proc_file(proc + "/syscall");
    syscall = syscall.substr(0, syscall.find(' ', syscall.find(' ') + 1));
    const ProcessSample sample = sample_process(program());
    termios now{};
    const bool raw = session_.read_settings(&now) && is_raw_input(now);
    const bool foreground = session_.foreground_group() == program();
    violations.push_back({std::string("never ended: ") + to_string(settled),
                          std::string("state ") + sample.state + (raw ? ", raw" : ", not raw") +
                              (foreground ? ", in the foreground" : ", in the background") +
                              (sample.signal_pending ? ", a signal pending" : "") +
                              ", in system call " + syscall + " (" +
                              read_proc_file(proc + "/wchan") + "), after " +
                              std::to_string(statuses_.size()) + " statuses"});
    kill(program(), SIGKILL);  // stopped or not
    settle(kPatience, false);
  }
  const std::string ending = statuses_.empty() ? "no status" : statuses_.back();
  bool allowed = false;
  std::string endings;
  for (const std::string &ending_allowed : expected.endings) {
    allowed |= ending == ending_allowed;
    endings += (endings.empty() ? "" : " or ") + ending_allowed;
  }
  if (!allowed) violations.push_back({"wrong ending", ending + ", not " + endings});
  // The job's process group: the program, and anything it started.
  // A zombie has ended: a task the sanitizers' leak check clones at exit
  // stays one until init reaps it.
  const std::string left = live_members_of_group(program());
  if (!left.empty()) {
    violations.push_back(
        {"process left", "process group " + std::to_string(program()) + ": " + left});
  }
  if (hung_up_) return violations;
  if (expected.terminal_kept) check_terminal(expected.colour_put_back, &violations);
  if (expected.next_reader_checked) {
    const std::string next = session_.unread_input();
    const std::vector<std::string> &others = expected.other_next_readers;
    if (next != expected.next_reader &&
        std::find(others.begin(), others.end(), next) == others.end()) {
      violations.push_back({"next reader's bytes", "got \"" + printable(next) + "\", not \"" +
                                                       printable(expected.next_reader) + "\""});
    }
  }
  return violations;
}

std::string printable(const std::string &bytes) {
  std::string text;
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f) {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    }
  }
  return text;
}

void JobRound::check_terminal(bool colour_put_back, std::vector<Violation> *violations) {
  termios now{};
  session_.read_settings(&now);
  const std::string difference = settings_difference(baseline_, now);
  if (!difference.empty()) {
    violations->push_back(
        {is_raw_input(now) ? "terminal left raw" : "terminal settings changed", difference});
  }
  // Output the terminal held (a Ctrl-S) comes once it is let go, with the
  // settings as they are now.
  release_output();
  const VTermColor foreground = screen_->pen(VTERM_ATTR_FOREGROUND);
  const VTermColor background = screen_->pen(VTERM_ATTR_BACKGROUND);
  if (colour_put_back && !VTERM_COLOR_IS_DEFAULT_FG(&foreground)) {
    violations->push_back({"colour not put back", "the foreground is not the default"});
  }
  if (!vterm_color_is_equal(&background, &painted_background_)) {
    violations->push_back({"colour not put back", "the background changed"});
  }
  const VTermPos at = screen_->cursor();
  screen_->feed(std::string(1, kNextProgramsText));
  if (at.col < cols_ &&
      EmulatedScreen::char_of(screen_->cell(at.row, at.col)) != kNextProgramsText) {
    violations->push_back({"escape sequence left open", "the next program's text does not show"});
  }
}

}  // namespace harness
