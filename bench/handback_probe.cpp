// Probes the order of the one byte anykey puts back, the byte that broke
// its key off, against a key typed right behind it: the terminal sends the
// burst "\xc3b" (a UTF-8 lead byte broken off by 'b': the key 195, and 'b'
// read past it), then "d" D microseconds later. The next reader should get
// "bd", or "d" alone where the 'd' was queued before anykey looked (the
// 'b' is dropped then); a "d" that lands between that look and the
// put-back comes out ahead: "db". Prints one Markdown table of how often
// each came, for each D.
//
// Usage: handback_probe ANYKEY [RUNS [D...]]
//   RUNS  runs per D (40)
//   D     delays in microseconds (0 50 100 200 400)
//
// Each run starts anykey on a fresh pseudo-terminal as its controlling
// terminal, in the kernel's default settings, and waits until it sleeps in
// its read. The probe keeps the terminal's slave side open, so what anykey
// leaves queued can be read after it has ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>
#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <util.h>
#endif

#include "bench_common.h"
#include "process_sample.h"

namespace {

using bench::die;
using bench::kNanosecondsPerSecond;
using bench::kSettlePollNs;
using bench::Nanoseconds;
using bench::now;
using bench::sleep_ns;

constexpr Nanoseconds kNanosecondsPerMicrosecond = 1000;
constexpr int kDefaultRuns = 40;
constexpr int kDefaultDelaysUs[] = {0, 50, 100, 200, 400};
constexpr Nanoseconds kRunTimeoutNs = 5 * kNanosecondsPerSecond;
// How long what is left may take to arrive whole.
constexpr Nanoseconds kSettleNs = 100000000;

constexpr char kBurst[] =
    "\xc3"
    "b";
constexpr char kLate[] = "d";
constexpr char kInOrder[] = "bd";  // what anykey leaves when nothing moved
constexpr char kDropped[] = "d";   // the 'b' dropped, with the 'd' behind it
constexpr int kKeyCode = 0xC3;

// Spins rather than sleeps: a sleep this short overshoots by more than it
// lasts.
void spin_until(Nanoseconds moment) {
  while (now() < moment) {
  }
}

void drain(int master) {
  char buffer[4096];
  while (read(master, buffer, sizeof buffer) > 0) {
  }
}

struct Run {
  bool ok = false;   // ended with 'a' in time
  std::string left;  // what the next reader gets
};

Run probe_once(const char *anykey, Nanoseconds delay) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) die("openpty");
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(master);
    execl(anykey, anykey, static_cast<char *>(nullptr));
    _exit(127);
  }

  Run run;
  const Nanoseconds deadline = now() + kRunTimeoutNs;
  if (!harness::wait_until_reading(pid, slave, std::chrono::nanoseconds(kRunTimeoutNs),
                                   std::chrono::nanoseconds(kSettlePollNs), [&] { drain(master); }))
    kill(pid, SIGKILL);

  const Nanoseconds burst = now();
  if (write(master, kBurst, sizeof kBurst - 1) < 0) die("write");
  spin_until(burst + delay);
  if (write(master, kLate, sizeof kLate - 1) < 0) die("write");

  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    drain(master);
    if (now() > deadline) kill(pid, SIGKILL);
    sleep_ns(kSettlePollNs);
  }
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == kKeyCode;

  // What is queued: out of canonical mode a read gets it at once. The
  // kernel passes what the master wrote on to the line discipline a little
  // later, so the late key may still be on its way.
  termios settings{};
  tcgetattr(slave, &settings);
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  tcsetattr(slave, TCSANOW, &settings);
  const Nanoseconds settled = now() + kSettleNs;
  while (run.left.size() < sizeof kInOrder - 1 && now() < settled) {
    char buffer[256];
    const ssize_t n = read(slave, buffer, sizeof buffer);
    if (n > 0) run.left.append(buffer, static_cast<std::size_t>(n));
    sleep_ns(kSettlePollNs);
  }
  close(slave);
  close(master);
  return run;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ANYKEY [RUNS [D...]]\n", argv[0]);
    return 2;
  }
  const char *anykey = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : kDefaultRuns;
  std::vector<int> delays_us(std::begin(kDefaultDelaysUs), std::end(kDefaultDelaysUs));
  if (argc > 3) delays_us.clear();
  for (int i = 3; i < argc; ++i) delays_us.push_back(std::atoi(argv[i]));

  std::vector<double> share_out_of_order;
  std::printf(
      "| D (us) | runs | \"%s\" (in order) | \"%s\" (dropped) | out of order | what came instead "
      "|\n",
      kInOrder, kDropped);
  std::printf("|---:|---:|---:|---:|---:|---|\n");
  for (const int delay_us : delays_us) {
    std::map<std::string, int> others;
    int in_order = 0;
    int dropped = 0;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
      const Run run = probe_once(anykey, delay_us * kNanosecondsPerMicrosecond);
      if (!run.ok) {
        ++failed;
      } else if (run.left == kInOrder) {
        ++in_order;
      } else if (run.left == kDropped) {
        ++dropped;
      } else {
        ++others["\"" + run.left + "\""];
      }
    }
    std::string instead;
    for (const auto &[left, count] : others)
      instead += (instead.empty() ? "" : ", ") + left + " x" + std::to_string(count);
    if (failed > 0)
      instead +=
          (instead.empty() ? "" : ", ") + std::string("no 195 or hung x") + std::to_string(failed);
    const int out_of_order = runs - in_order - dropped - failed;
    std::printf("| %d | %d | %d | %d | %d | %s |\n", delay_us, runs, in_order, dropped,
                out_of_order, instead.empty() ? "-" : instead.c_str());
    share_out_of_order.push_back(runs > 0 ? static_cast<double>(out_of_order) / runs : 0);
  }
  // Over evenly spaced delays, each D stands for one step: the sum of the
  // shares out of order, times the step, is how long in all a late key may
  // come and land out of order (with many runs a D).
  bool evenly_spaced = delays_us.size() > 2;
  for (std::size_t i = 2; i < delays_us.size(); ++i)
    evenly_spaced = evenly_spaced && delays_us[i] - delays_us[i - 1] == delays_us[1] - delays_us[0];
  if (evenly_spaced) {
    double share_sum = 0;
    for (const double share : share_out_of_order) share_sum += share;
    std::printf("\nwindow in which a late key lands out of order: about %.1f us\n",
                share_sum * (delays_us[1] - delays_us[0]));
  }
  return 0;
}
