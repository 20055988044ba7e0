// Measures anykey on a pseudo-terminal, the way a user meets it: how soon
// the prompt is on the screen, how soon a key ends the program, and what it
// costs while it waits. Prints one Markdown table; bench/README.md says what
// each row means.
//
// Usage: pty_bench ANYKEY FLOOR [ROUNDS [CPU_RUNS]]
//   ANYKEY  the anykey binary
//   FLOOR   bench/prompt_floor, the program that only writes the prompt
//
// Every run starts the program on a fresh pseudo-terminal as its
// controlling terminal (forkpty), 80x25, in the kernel's default settings,
// as a shell would hand it over.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>
#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <util.h>
#endif

#include "bench_common.h"
#include "key_decoder.h"     // kEscapeTimeoutMs
#include "process_sample.h"  // the /proc sampling, shared with the tests
#include "prompt.h"          // kPromptLine

namespace {

using bench::die;
using bench::format;
using bench::kNanosecondsPerMs;
using bench::kNanosecondsPerSecond;
using bench::kSettlePollNs;
using bench::milliseconds;
using bench::Nanoseconds;
using bench::now;
using bench::print_row;
using bench::sleep_ns;
using bench::summarise;
using bench::Summary;
using bench::verdict;

constexpr int kDefaultRounds = 200;
constexpr int kDefaultCpuRuns = 40;
// Rounds run first and thrown away, so page cache and CPU frequency have
// settled before anything is recorded.
constexpr int kWarmUpRounds = 10;
// Fixed, so two runs of the bench take the programs in the same order.
constexpr unsigned kShuffleSeed = 1;
// Children that wait side by side in the CPU measurement, so 40 one-second
// waits take two seconds rather than forty.
constexpr int kCpuBatch = 20;
constexpr int kCpuWaitMs = 1000;
// A run that has not finished by then has hung: it is killed and counted.
constexpr unsigned kRunTimeoutSeconds = 5;
constexpr Nanoseconds kRunTimeoutNs = kRunTimeoutSeconds * kNanosecondsPerSecond;

constexpr double kFloorRatioTarget = 1.2;
constexpr double kEscapeSlackMs = 5;
constexpr double kPlainKeyTargetMs = 1;

constexpr char kEscape = '\x1b';
constexpr char kPlainKey = 'a';
constexpr unsigned short kRows = 25;
constexpr unsigned short kColumns = 80;

// Written by the child just before execve and read by the parent once the
// prompt has arrived: the moment the exec-to-prompt time counts from. Shared
// memory, so the child spends no system call on passing it.
std::atomic<Nanoseconds> *exec_moment = nullptr;

struct Child {
  pid_t pid = -1;
  int master = -1;
  std::string output;  // everything read from the master so far
};

// `settings` null means the kernel's default terminal settings.
Child spawn(const std::vector<std::string> &command, termios *settings) {
  // Built before fork: the child only stores a time and calls execv.
  std::vector<char *> argv;
  for (const std::string &word : command) {
    argv.push_back(const_cast<char *>(word.c_str()));
  }
  argv.push_back(nullptr);
  winsize screen{};
  screen.ws_row = kRows;
  screen.ws_col = kColumns;

  Child child;
  child.pid = forkpty(&child.master, nullptr, settings, &screen);
  if (child.pid < 0) {
    die("forkpty");
  }
  if (child.pid == 0) {
    exec_moment->store(now());
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

// Reads the child's output until it holds `text`. Returns the moment the
// read that completed it returned, or -1 if the child ended or hung first.
Nanoseconds read_until(Child &child, const std::string &text) {
  const Nanoseconds deadline = now() + kRunTimeoutNs;
  char buffer[4096];
  while (child.output.find(text) == std::string::npos) {
    const Nanoseconds left = deadline - now();
    if (left <= 0) {
      return -1;
    }
    pollfd readable{child.master, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left / kNanosecondsPerMs + 1));
    if (ready < 0 && errno != EINTR) {
      die("poll");
    }
    if (ready <= 0) {
      continue;
    }
    const ssize_t got = read(child.master, buffer, sizeof buffer);
    const Nanoseconds arrived = now();
    if (got <= 0) {
      return -1;  // EIO: the last slave descriptor closed, the child is gone
    }
    child.output.append(buffer, static_cast<std::size_t>(got));
    if (child.output.find(text) != std::string::npos) {
      return arrived;
    }
  }
  return now();
}

// Times the process was switched in and out; each wake-up of a waiting
// program is one. -1 where /proc shows none.
long context_switches(pid_t pid) {
  const harness::ProcessSample sample = harness::sample_process(pid);
  return sample.voluntary_switches < 0 || sample.involuntary_switches < 0
             ? -1
             : sample.voluntary_switches + sample.involuntary_switches;
}

// Waits until the child has put its terminal into raw input and sleeps in
// its read, so that a key written now times the key's own path and not the
// rest of the start-up. The master reports the slave's settings.
bool wait_until_reading(const Child &child) {
  return harness::wait_until_reading(child.pid, child.master,
                                     std::chrono::nanoseconds(kRunTimeoutNs),
                                     std::chrono::nanoseconds(kSettlePollNs));
}

void on_alarm(int) {}

struct Ending {
  bool finished = false;  // false: it hung and was killed
  int status = 0;
  rusage usage{};
  Nanoseconds reaped = 0;
};

// Waits for the child to end (at most kRunTimeoutSeconds), then closes its
// terminal.
Ending reap(Child &child) {
  Ending ending;
  alarm(kRunTimeoutSeconds);
  const pid_t ended = wait4(child.pid, &ending.status, 0, &ending.usage);
  ending.reaped = now();
  alarm(0);
  if (ended == child.pid) {
    ending.finished = true;
  } else {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
  }
  close(child.master);
  return ending;
}

void kill_and_reap(Child &child) {
  kill(child.pid, SIGKILL);
  reap(child);
}

double kibibytes(const rusage &usage) {
#if defined(__APPLE__)
  return static_cast<double>(usage.ru_maxrss) / 1024;  // bytes there
#else
  return static_cast<double>(usage.ru_maxrss);  // KiB on Linux and the BSDs
#endif
}

bool exited_with(const Ending &ending, int code) {
  return ending.finished && WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == code;
}

// One program, one kind of run, all the figures that run yields.
struct Samples {
  std::vector<double> prompt_ms;  // exec to last byte of the prompt
  std::vector<double> key_to_exit_ms;
  std::vector<double> peak_rss_kib;  // ru_maxrss when reaped
  // The program's own high-water mark (VmHWM) while it waits for the key:
  // ru_maxrss also counts the harness's image the child had before exec.
  std::vector<double> own_peak_kib;
  int failures = 0;  // hung, or ended with an unexpected status
};

// The prompt has fully arrived once the master has received this line,
// which ends with its last byte.
const std::string kPromptEnd = kPromptLine;

// Starts `command`, times the prompt, then (unless `key` is 0) waits until
// the program reads, writes `key` and times the exit. `expected` is the
// exit status that shows the run went as meant.
void run_once(const std::vector<std::string> &command, char key, int expected, Samples &samples) {
  Child child = spawn(command, nullptr);
  const Nanoseconds prompt_seen = read_until(child, kPromptEnd);
  if (prompt_seen < 0 || (key != 0 && !wait_until_reading(child))) {
    kill_and_reap(child);
    ++samples.failures;
    return;
  }
  Nanoseconds key_written = 0;
  long own_peak = -1;
  if (key != 0) {
    own_peak = harness::sample_process(child.pid).peak_resident_kib;
    key_written = now();
    if (write(child.master, &key, 1) != 1) {
      die("write to the master");
    }
  }
  const Ending ending = reap(child);
  if (!exited_with(ending, expected)) {
    ++samples.failures;
    return;
  }
  samples.prompt_ms.push_back(milliseconds(prompt_seen - exec_moment->load()));
  if (key != 0) {
    samples.key_to_exit_ms.push_back(milliseconds(ending.reaped - key_written));
  }
  samples.peak_rss_kib.push_back(kibibytes(ending.usage));
  if (own_peak >= 0) {
    samples.own_peak_kib.push_back(static_cast<double>(own_peak));
  }
}

// ru_maxrss of a child that never execs: the harness's own image, which
// ru_maxrss of every program started from here includes, so none of them
// can read lower.
double forked_image_kib() {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    die("forkpty");
  }
  if (pid == 0) {
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  close(master);
  return kibibytes(usage);
}

Nanoseconds cpu_time(clockid_t clock) {
  timespec used{};
  if (clock_gettime(clock, &used) != 0) {
    return -1;
  }
  return Nanoseconds{used.tv_sec} * kNanosecondsPerSecond + used.tv_nsec;
}

struct WaitCost {
  std::vector<double> cpu_us;
  std::vector<double> switches;
  int failures = 0;
};

// Starts a batch of anykey children, lets them all wait for a key for
// kCpuWaitMs, and records what each used meanwhile.
void measure_waiting(const std::string &anykey, int runs, WaitCost &cost) {
  struct Waiter {
    Child child;
    clockid_t clock{};
    Nanoseconds cpu_before = 0;
    long switches_before = 0;
    bool ready = false;
  };
  for (int started = 0; started < runs; started += kCpuBatch) {
    std::vector<Waiter> waiters(static_cast<std::size_t>(std::min(kCpuBatch, runs - started)));
    for (Waiter &waiter : waiters) {
      waiter.child = spawn({anykey}, nullptr);
    }
    for (Waiter &waiter : waiters) {
      waiter.ready = read_until(waiter.child, kPromptEnd) >= 0 &&
                     wait_until_reading(waiter.child) &&
                     clock_getcpuclockid(waiter.child.pid, &waiter.clock) == 0;
      if (waiter.ready) {
        waiter.cpu_before = cpu_time(waiter.clock);
        waiter.switches_before = context_switches(waiter.child.pid);
      }
    }
    sleep_ns(kCpuWaitMs * kNanosecondsPerMs);
    for (Waiter &waiter : waiters) {
      if (!waiter.ready) {
        kill_and_reap(waiter.child);
        ++cost.failures;
        continue;
      }
      const Nanoseconds cpu_after = cpu_time(waiter.clock);
      const long switches_after = context_switches(waiter.child.pid);
      cost.cpu_us.push_back(static_cast<double>(cpu_after - waiter.cpu_before) / 1000);
      if (switches_after >= 0 && waiter.switches_before >= 0) {
        cost.switches.push_back(static_cast<double>(switches_after - waiter.switches_before));
      }
      if (write(waiter.child.master, &kPlainKey, 1) != 1 ||
          !exited_with(reap(waiter.child), kPlainKey)) {
        ++cost.failures;
      }
    }
  }
}

// One run of anykey in settings with output processing off, so the master
// receives exactly the bytes it wrote: the prompt that the floor and bash
// are then given, byte for byte.
std::string capture_prompt(const std::string &anykey) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    die("openpty");
  }
  termios raw_output{};
  tcgetattr(slave, &raw_output);
  close(master);
  close(slave);
  raw_output.c_oflag &= ~static_cast<tcflag_t>(OPOST);

  Child child = spawn({anykey}, &raw_output);
  const Nanoseconds seen = read_until(child, kPromptEnd);
  std::string written = child.output;
  kill_and_reap(child);
  if (seen < 0) {
    std::fprintf(stderr,
                 "pty_bench: %s did not show the prompt on a terminal; "
                 "it wrote %zu bytes\n",
                 anykey.c_str(), written.size());
    std::exit(1);
  }
  written.resize(written.find(kPromptEnd) + kPromptEnd.size());
  // The prompt travels to the floor and to bash as an argument.
  if (written.find('\0') != std::string::npos) {
    std::fprintf(stderr, "pty_bench: %s wrote a NUL byte in its prompt\n", anykey.c_str());
    std::exit(1);
  }
  return written;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s ANYKEY FLOOR [ROUNDS [CPU_RUNS]]\n", argv[0]);
    return 2;
  }
  const std::string anykey = argv[1];
  const std::string floor = argv[2];
  const int rounds = argc > 3 ? bench::parse_count("pty_bench", argv[3]) : kDefaultRounds;
  const int cpu_runs = argc > 4 ? bench::parse_count("pty_bench", argv[4]) : kDefaultCpuRuns;

  void *shared = mmap(nullptr, sizeof(std::atomic<Nanoseconds>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    die("mmap");
  }
  exec_moment = new (shared) std::atomic<Nanoseconds>(0);
  // The watchdog alarm must interrupt wait4, not restart it.
  struct sigaction watchdog = {};
  watchdog.sa_handler = on_alarm;
  sigaction(SIGALRM, &watchdog, nullptr);

  const std::string prompt = capture_prompt(anykey);
  const std::vector<std::string> floor_command = {floor, prompt};
  const std::vector<std::string> anykey_command = {anykey};
  const std::vector<std::string> bash_command = {"/bin/bash", "-c", "read -rsn1 -p \"$1\"", "bash",
                                                 prompt};

  // The programs take turns within each round, so a noisy neighbour on the
  // machine slows all of them alike rather than one. The order is shuffled
  // each round: whatever runs right after the Escape interval finds the
  // CPUs idle and gets a slower start, and that must not always be the same
  // program.
  Samples floor_runs, anykey_plain, anykey_escape, bash_runs;
  struct Turn {
    const std::vector<std::string> *command;
    char key;
    int expected;
    Samples *samples;
  };
  std::vector<Turn> turns = {
      {&floor_command, 0, 0, &floor_runs},
      {&anykey_command, kPlainKey, kPlainKey, &anykey_plain},
      {&bash_command, kPlainKey, 0, &bash_runs},
      {&anykey_command, kEscape, kEscape, &anykey_escape},
  };
  std::mt19937 shuffler(kShuffleSeed);
  for (int round = 0; round < kWarmUpRounds + rounds; ++round) {
    std::shuffle(turns.begin(), turns.end(), shuffler);
    Samples discarded;
    for (const Turn &turn : turns) {
      run_once(*turn.command, turn.key, turn.expected,
               round < kWarmUpRounds ? discarded : *turn.samples);
    }
  }
  std::vector<double> forked_image;
  for (int run = 0; run < rounds; ++run) {
    forked_image.push_back(forked_image_kib());
  }
  WaitCost waiting;
  measure_waiting(anykey, cpu_runs, waiting);

  std::vector<double> anykey_prompt_ms = anykey_plain.prompt_ms;
  anykey_prompt_ms.insert(anykey_prompt_ms.end(), anykey_escape.prompt_ms.begin(),
                          anykey_escape.prompt_ms.end());
  const Summary floor_prompt = summarise(floor_runs.prompt_ms);
  const Summary anykey_prompt = summarise(anykey_prompt_ms);
  const Summary bash_prompt = summarise(bash_runs.prompt_ms);
  const Summary escape = summarise(anykey_escape.key_to_exit_ms);
  const Summary plain = summarise(anykey_plain.key_to_exit_ms);
  const Summary bash_plain = summarise(bash_runs.key_to_exit_ms);
  const Summary cpu = summarise(waiting.cpu_us);
  const Summary switches = summarise(waiting.switches);

  const double anykey_ratio = anykey_prompt.median / floor_prompt.median;
  const double bash_ratio = bash_prompt.median / floor_prompt.median;
  const double escape_target_ms = console::kEscapeTimeoutMs + kEscapeSlackMs;

  std::printf("| what | median | p90 | runs | target | met? |\n");
  std::printf("|---|---:|---:|---:|---|---|\n");
  print_row("exec to prompt: floor (C, one write)", floor_prompt, "ms", 3, "-", "-");
  print_row("exec to prompt: anykey", anykey_prompt, "ms", 3,
            format("<= %.1fx floor", kFloorRatioTarget),
            verdict(anykey_ratio <= kFloorRatioTarget, format("%.2fx", anykey_ratio)));
  print_row("exec to prompt: bash read -rsn1 -p", bash_prompt, "ms", 3, "-",
            format("%.2fx floor", bash_ratio));
  print_row("Escape to exit: anykey", escape, "ms", 3, format("<= %.0f ms", escape_target_ms),
            verdict(escape.median <= escape_target_ms, ""));
  print_row("'a' to exit: anykey", plain, "ms", 3, format("< %.0f ms", kPlainKeyTargetMs),
            verdict(plain.median < kPlainKeyTargetMs, ""));
  print_row("'a' to exit: bash read", bash_plain, "ms", 3, "-", "-");
  // "No measurable CPU": not one run used any.
  print_row("CPU during a 1 s wait: anykey", cpu, "us", 1, "0 in every run",
            verdict(cpu.runs > 0 && cpu.max == 0, format("max %.1f us", cpu.max)));
  if (switches.runs > 0) {
    print_row("wake-ups during a 1 s wait: anykey", switches, "", 0, "0 in every run",
              verdict(switches.max == 0, format("max %.0f", switches.max)));
  }
  print_row("peak RSS (ru_maxrss): floor", summarise(floor_runs.peak_rss_kib), "KiB", 0, "-", "-");
  print_row("peak RSS (ru_maxrss): anykey", summarise(anykey_plain.peak_rss_kib), "KiB", 0, "-",
            "-");
  print_row("peak RSS (ru_maxrss): bash", summarise(bash_runs.peak_rss_kib), "KiB", 0, "-", "-");
  print_row("ru_maxrss of a fork that never execs", summarise(forked_image), "KiB", 0, "-", "-");
  if (!anykey_plain.own_peak_kib.empty()) {
    print_row("own peak RSS while waiting (VmHWM): anykey", summarise(anykey_plain.own_peak_kib),
              "KiB", 0, "-", "-");
    print_row("own peak RSS while waiting (VmHWM): bash", summarise(bash_runs.own_peak_kib), "KiB",
              0, "-", "-");
  }

  const int failures = floor_runs.failures + anykey_plain.failures + anykey_escape.failures +
                       bash_runs.failures + waiting.failures;
  std::printf(
      "\n%d rounds after %d warm-up rounds; %d one-second waits, %d "
      "side by side; %d runs hung or ended with an unexpected status "
      "and are left out.\n",
      rounds, kWarmUpRounds, cpu_runs, kCpuBatch, failures);
  if (failures > 0) {
    std::printf(
        "Left out: floor %d, anykey 'a' %d, anykey Escape %d, bash %d, "
        "waiting %d.\n",
        floor_runs.failures, anykey_plain.failures, anykey_escape.failures, bash_runs.failures,
        waiting.failures);
  }
  return 0;
}
