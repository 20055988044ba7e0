// What a program on a terminal is doing, as the kernel shows it: its state
// and counters in /proc (Linux), and waits until it sleeps in its read.
// The end-to-end tests and the benchmarks both measure with these.
// Header-only, so that the benchmarks, which are built without the tests,
// need no library for it.
#ifndef ANYKEY_TESTS_POSIX_HARNESS_PROCESS_SAMPLE_H
#define ANYKEY_TESTS_POSIX_HARNESS_PROCESS_SAMPLE_H

#include <fcntl.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace harness {

struct ProcessSample {
  char state = 'X';              // as in /proc/<pid>/stat; X once it is gone, or with no /proc
  unsigned long cpu_ticks = 0;   // user and system time, in clock ticks
  long voluntary_switches = -1;  // -1: not shown
  long involuntary_switches = -1;
  long peak_resident_kib = -1;  // VmHWM: the most memory it has held since exec
  bool signal_pending = false;
};

// Whether this system shows processes in /proc (Linux does, macOS not).
inline bool proc_is_shown() { return access("/proc/self/stat", R_OK) == 0; }

// A /proc file whole, with read(2): a stream's read throws once the
// process has gone in the middle of it (ESRCH). Empty if there is none.
inline std::string read_proc_file(const std::string &path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

inline ProcessSample sample_process(pid_t pid) {
  ProcessSample sample;
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string stat = read_proc_file(proc + "/stat");
  // The command name may hold spaces and brackets; the state follows the
  // last ')'.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return sample;
  std::istringstream fields(stat.substr(name_end + 2));
  std::string skipped;
  fields >> sample.state;
  for (int field = 4; field <= 13; ++field) fields >> skipped;
  unsigned long user_ticks = 0;
  unsigned long system_ticks = 0;
  fields >> user_ticks >> system_ticks;
  sample.cpu_ticks = user_ticks + system_ticks;

  std::istringstream status_file(read_proc_file(proc + "/status"));
  std::string line;
  while (std::getline(status_file, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    const char *value = line.c_str() + colon + 1;
    if (key == "voluntary_ctxt_switches") {
      sample.voluntary_switches = std::strtol(value, nullptr, 10);
    } else if (key == "nonvoluntary_ctxt_switches") {
      sample.involuntary_switches = std::strtol(value, nullptr, 10);
    } else if (key == "VmHWM") {
      sample.peak_resident_kib = std::strtol(value, nullptr, 10);
    } else if (key == "SigPnd" || key == "ShdPnd") {
      sample.signal_pending = sample.signal_pending || std::strtoull(value, nullptr, 16) != 0;
    }
  }
  return sample;
}

// Input neither canonical nor echoed: each key reaches the reader as it is
// typed, unseen. What every reader of one key sets (bash's `read -s -n 1`
// too); raw input takes more away (pty_session.h's is_raw_input).
inline bool reads_keys_unseen(const termios &settings) {
  return (settings.c_lflag & (ICANON | ECHO)) == 0;
}

// Waits until `pid` sleeps in the kernel (state S), looking every `poll`,
// for at most `patience`; says whether it does. Where /proc shows nothing,
// it cannot tell, and says so at once.
inline bool wait_until_asleep(pid_t pid, std::chrono::nanoseconds patience,
                              std::chrono::nanoseconds poll) {
  if (!proc_is_shown()) return true;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const char state = sample_process(pid).state;
    if (state == 'S') return true;
    if (state == 'X' || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
}

// Waits until `pid` reads its key: it has set `terminal` (either side of a
// pseudo-terminal) to read keys unseen and sleeps in the kernel, on two
// looks in a row; where /proc shows nothing, the settings alone have to
// do. The settings alone are not enough: just after setting them, anykey
// counts what the terminal holds as typed before its prompt, and a key
// pressed in that moment would be counted with those (a moment long
// enough to be hit under qemu-user); one look could catch it asleep for
// something else in between. Looks every `poll`, calling `meanwhile` (if
// any) before each look, for at most `patience`; false if the program did
// not get there, or ended first.
inline bool wait_until_reading(pid_t pid, int terminal, std::chrono::nanoseconds patience,
                               std::chrono::nanoseconds poll,
                               const std::function<void()> &meanwhile = nullptr) {
  const bool proc_shown = proc_is_shown();
  const auto deadline = std::chrono::steady_clock::now() + patience;
  int reading_in_a_row = 0;
  for (;;) {
    if (meanwhile) meanwhile();
    termios settings{};
    bool reading = false;
    if (tcgetattr(terminal, &settings) == 0 && reads_keys_unseen(settings)) {
      const char state = proc_shown ? sample_process(pid).state : 'S';
      if (state == 'X') return false;
      reading = state == 'S';
    }
    reading_in_a_row = reading ? reading_in_a_row + 1 : 0;
    if (reading_in_a_row == 2) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace harness

#endif
