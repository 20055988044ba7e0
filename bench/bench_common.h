// What the bench programs share: the clock, pauses, and whether a child
// sleeps in the kernel.
#ifndef ANYKEY_BENCH_BENCH_COMMON_H
#define ANYKEY_BENCH_BENCH_COMMON_H

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench {

using Nanoseconds = std::int64_t;

constexpr Nanoseconds kNanosecondsPerSecond = 1000000000;

[[noreturn]] inline void die(const char *what) {
  std::perror(what);
  std::exit(1);
}

inline Nanoseconds now() {
  timespec moment{};
  clock_gettime(CLOCK_MONOTONIC, &moment);
  return Nanoseconds{moment.tv_sec} * kNanosecondsPerSecond + moment.tv_nsec;
}

inline void sleep_ns(Nanoseconds duration) {
  timespec pause{};
  pause.tv_sec = static_cast<time_t>(duration / kNanosecondsPerSecond);
  pause.tv_nsec = static_cast<long>(duration % kNanosecondsPerSecond);
  nanosleep(&pause, nullptr);
}

// Linux shows the scheduler state in /proc; where there is none, the
// terminal settings alone have to do.
inline bool is_asleep(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE *stat = std::fopen(path.c_str(), "r");
  if (stat == nullptr) {
    return true;
  }
  char line[512] = {};
  const std::size_t length = std::fread(line, 1, sizeof line - 1, stat);
  std::fclose(stat);
  line[length] = '\0';
  // The command name may hold spaces and brackets; the state follows the
  // last ')'.
  const char *name_end = std::strrchr(line, ')');
  return name_end != nullptr && name_end[1] == ' ' && name_end[2] == 'S';
}

}  // namespace bench

#endif
