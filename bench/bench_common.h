// What the bench programs share: the clock and pauses. What a child is
// doing (/proc, its terminal settings) comes from the test harness's
// process_sample.h, which the end-to-end tests measure with too.
#ifndef ANYKEY_BENCH_BENCH_COMMON_H
#define ANYKEY_BENCH_BENCH_COMMON_H

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

}  // namespace bench

#endif
