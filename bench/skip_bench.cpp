// Measures how fast anykey skips what is no key press when a terminal sends
// a lot of it at once: a bracketed paste of a mebibyte, and a mebibyte of
// SGR mouse reports, each followed by the key `a`, written to a
// pseudo-terminal while anykey waits for its key. Beside it, the floor:
// `head -c` reading the same bytes from a pseudo-terminal in raw mode, as
// fast as the kernel hands them over. Prints one Markdown table;
// bench/README.md says what each row means.
//
// Usage: skip_bench ANYKEY [ROUNDS]
//
// anykey runs twice for each stream: on its controlling terminal, where a
// byte read past the key may go back (TIOCSTI), and on a terminal that is
// not its session's, where nothing may go back, as where the kernel refuses
// it. Either way it reads nothing past what it skips.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>
#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <util.h>
#endif

#include "bench_common.h"
#include "process_sample.h"  // waits until a child reads, as the tests do
#include "prompt.h"          // kPromptLine

namespace {

using bench::die;
using bench::format;
using bench::kNanosecondsPerSecond;
using bench::kSettlePollNs;
using bench::milliseconds;
using bench::Nanoseconds;
using bench::now;
using bench::print_row;
using bench::summarise;
using bench::Summary;
using bench::verdict;

constexpr int kDefaultRounds = 20;
constexpr int kWarmUpRounds = 1;
constexpr unsigned kShuffleSeed = 1;
constexpr std::size_t kStreamBytes = 1 << 20;
// anykey may take seconds where it skips byte by byte.
constexpr Nanoseconds kRunTimeoutNs = 60 * kNanosecondsPerSecond;
constexpr double kFloorRatioTarget = 10;

constexpr char kKey = 'a';

// A bracketed paste of lines of text, CR-ended as a terminal pastes them,
// kStreamBytes long in all, then the key.
std::string paste_then_key() {
  std::string stream = "\x1b[200~";
  const std::string end = "\x1b[201~";
  for (unsigned line = 0; stream.size() < kStreamBytes - end.size() - 1; ++line)
    stream += "pasted line " + std::to_string(line) + " of a log put into the wrong window\r";
  stream.resize(kStreamBytes - end.size() - 1);
  return stream + end + kKey;
}

// SGR mouse reports of a pointer moving about with a button held, as many
// whole ones as fit in kStreamBytes with the key behind them.
std::string mouse_reports_then_key() {
  std::string stream;
  char report[32];
  for (unsigned move = 0;; ++move) {
    const int length = std::snprintf(report, sizeof report, "\x1b[<32;%u;%uM", move % 200 + 1,
                                     move / 200 % 50 + 1);
    if (stream.size() + static_cast<std::size_t>(length) + 1 > kStreamBytes) break;
    stream += report;
  }
  return stream + kKey;
}

enum class Reader {
  kHead,                 // head -c, the terminal raw
  kAnykeyOnItsTerminal,  // anykey on its controlling terminal
  kAnykeyOnAnother,      // anykey on a terminal of another session
};

struct Child {
  pid_t pid = -1;
  int master = -1;
};

// Starts `reader` on a fresh pseudo-terminal for `bytes` bytes. Standard
// output goes to /dev/null but for anykey on its own terminal, whose
// prompt goes to the terminal anyway.
Child spawn(Reader reader, const std::string &anykey, std::size_t bytes) {
  const std::string count = std::to_string(bytes);
  const char *const head[] = {"head", "-c", count.c_str(), nullptr};
  const char *const program[] = {anykey.c_str(), nullptr};
  int master = -1;
  int slave = -1;
  termios raw{};
  winsize screen{};
  screen.ws_row = 25;
  screen.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &screen) != 0) die("openpty");
  if (reader == Reader::kHead) {
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
  }
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    close(master);
    setsid();
    // Only anykey's own terminal becomes the session's.
    if (reader == Reader::kAnykeyOnItsTerminal && ioctl(slave, TIOCSCTTY, 0) != 0) _exit(126);
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(slave, 0);
    dup2(reader == Reader::kAnykeyOnItsTerminal ? slave : nowhere, 1);
    dup2(reader == Reader::kAnykeyOnItsTerminal ? slave : nowhere, 2);
    if (reader == Reader::kHead) {
      execvp(head[0], const_cast<char *const *>(head));
    } else {
      execv(program[0], const_cast<char *const *>(program));
    }
    _exit(127);
  }
  close(slave);
  return {pid, master};
}

// Reads what the child writes to its terminal until it holds the prompt.
bool prompt_shown(const Child &child) {
  std::string output;
  char buffer[4096];
  const Nanoseconds deadline = now() + kRunTimeoutNs;
  while (output.find(kPromptLine) == std::string::npos) {
    if (now() > deadline) return false;
    const ssize_t got = read(child.master, buffer, sizeof buffer);
    if (got <= 0) return false;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

struct Run {
  bool right = false;  // ended as it should, within the time allowed
  double wall_ms = 0;  // from the first byte written to the end
  double cpu_ms = 0;   // user and system time of the child
};

void on_alarm(int) {}

// One run: the reader is started and left to reach its read, then the
// stream is written whole (the master blocks while the terminal is full),
// and the reader's end awaited.
Run run_once(Reader reader, const std::string &anykey, const std::string &stream) {
  Child child = spawn(reader, anykey, stream.size());
  Run run;
  const bool ready =
      (reader != Reader::kAnykeyOnItsTerminal || prompt_shown(child)) &&
      harness::wait_until_reading(child.pid, child.master, std::chrono::nanoseconds(kRunTimeoutNs),
                                  std::chrono::nanoseconds(kSettlePollNs));
  const Nanoseconds started = now();
  std::size_t written = 0;
  while (ready && written < stream.size()) {
    const ssize_t n = write(child.master, stream.data() + written, stream.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  int status = 0;
  rusage usage{};
  alarm(static_cast<unsigned>(kRunTimeoutNs / kNanosecondsPerSecond));
  const pid_t ended = ready ? wait4(child.pid, &status, 0, &usage) : -1;
  const Nanoseconds finished = now();
  alarm(0);
  if (ended != child.pid) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
  }
  close(child.master);
  const int expected = reader == Reader::kHead ? 0 : kKey;
  run.right = ended == child.pid && written == stream.size() && WIFEXITED(status) &&
              WEXITSTATUS(status) == expected;
  run.wall_ms = milliseconds(finished - started);
  const auto ms = [](const timeval &time) {
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
  };
  run.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  return run;
}

struct Samples {
  std::vector<double> wall_ms;
  std::vector<double> cpu_ms;
  int failures = 0;
};

void record(const Run &run, Samples &samples) {
  if (!run.right) {
    ++samples.failures;
    return;
  }
  samples.wall_ms.push_back(run.wall_ms);
  samples.cpu_ms.push_back(run.cpu_ms);
}

// The rows of one stream: the floor, then anykey where a byte may go back
// and where none may, each time and CPU, with its ratio to the floor.
void print_stream(const char *stream, const Samples (&samples)[3]) {
  const char *const readers[] = {"head -c, raw", "anykey, put-back allowed",
                                 "anykey, put-back refused"};
  const Summary floor_wall = summarise(samples[0].wall_ms);
  for (int reader = 0; reader < 3; ++reader) {
    const Summary wall = summarise(samples[reader].wall_ms);
    const Summary cpu = summarise(samples[reader].cpu_ms);
    const double ratio = wall.median / floor_wall.median;
    const std::string what = std::string(stream) + ": " + readers[reader];
    if (reader == 0) {
      print_row(what.c_str(), wall, "ms", 1, "-", "-");
    } else {
      print_row(what.c_str(), wall, "ms", 1, format("<= %.0fx head -c", kFloorRatioTarget),
                verdict(ratio <= kFloorRatioTarget, format("%.1fx", ratio)));
    }
    print_row((what + ", CPU").c_str(), cpu, "ms", 1, "-", "-");
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s ANYKEY [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string anykey = argv[1];
  const int rounds = argc > 2 ? bench::parse_count("skip_bench", argv[2]) : kDefaultRounds;
  // The watchdog alarm must interrupt wait4, not restart it.
  struct sigaction watchdog = {};
  watchdog.sa_handler = on_alarm;
  sigaction(SIGALRM, &watchdog, nullptr);

  const std::string streams[] = {paste_then_key(), mouse_reports_then_key()};
  const char *const names[] = {"1 MiB bracketed paste, then a",
                               "1 MiB of SGR mouse reports, then a"};
  const Reader readers[] = {Reader::kHead, Reader::kAnykeyOnItsTerminal, Reader::kAnykeyOnAnother};
  Samples samples[2][3];
  struct Turn {
    int stream;
    int reader;
  };
  std::vector<Turn> turns;
  for (int stream = 0; stream < 2; ++stream)
    for (int reader = 0; reader < 3; ++reader) turns.push_back({stream, reader});
  // Turns in a shuffled order each round, so that a busy neighbour on the
  // machine slows all of them alike.
  std::mt19937 shuffler(kShuffleSeed);
  for (int round = 0; round < kWarmUpRounds + rounds; ++round) {
    std::shuffle(turns.begin(), turns.end(), shuffler);
    for (const Turn &turn : turns) {
      const Run run = run_once(readers[turn.reader], anykey, streams[turn.stream]);
      if (round >= kWarmUpRounds) record(run, samples[turn.stream][turn.reader]);
    }
  }

  std::printf("| what | median | p90 | runs | target | met? |\n");
  std::printf("|---|---:|---:|---:|---|---|\n");
  int failures = 0;
  for (int stream = 0; stream < 2; ++stream) {
    print_stream(names[stream], samples[stream]);
    for (const Samples &reader : samples[stream]) failures += reader.failures;
  }
  std::printf(
      "\n%d rounds after %d warm-up round; %d runs hung or ended with an unexpected status "
      "and are left out.\n",
      rounds, kWarmUpRounds, failures);
  return 0;
}
