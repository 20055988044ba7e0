// What the bench programs share: the clock and pauses, their arguments,
// and the rows of their tables. What a child is doing (/proc, its terminal
// settings) comes from the test harness's process_sample.h, which the
// end-to-end tests measure with too.
#ifndef ANYKEY_BENCH_BENCH_COMMON_H
#define ANYKEY_BENCH_BENCH_COMMON_H

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

using Nanoseconds = std::int64_t;

constexpr Nanoseconds kNanosecondsPerSecond = 1000000000;
constexpr Nanoseconds kNanosecondsPerMs = 1000000;

// How often to look whether a child has reached its read.
constexpr Nanoseconds kSettlePollNs = 20000;

[[noreturn]] inline void die(const char *what) {
  std::perror(what);
  std::exit(1);
}

inline Nanoseconds now() {
  timespec moment{};
  clock_gettime(CLOCK_MONOTONIC, &moment);
  return Nanoseconds{moment.tv_sec} * kNanosecondsPerSecond + moment.tv_nsec;
}

inline double milliseconds(Nanoseconds duration) {
  return static_cast<double>(duration) / kNanosecondsPerMs;
}

inline void sleep_ns(Nanoseconds duration) {
  timespec pause{};
  pause.tv_sec = static_cast<time_t>(duration / kNanosecondsPerSecond);
  pause.tv_nsec = static_cast<long>(duration % kNanosecondsPerSecond);
  nanosleep(&pause, nullptr);
}

// A count given on the command line, from 1 to 100000; `program` is named
// when it is none.
inline int parse_count(const char *program, const char *text) {
  const long count = std::strtol(text, nullptr, 10);
  if (count <= 0 || count > 100000) {
    std::fprintf(stderr, "%s: bad count '%s'\n", program, text);
    std::exit(2);
  }
  return static_cast<int>(count);
}

// The median, the 90th percentile (nearest rank) and the largest of a
// figure's samples.
struct Summary {
  double median = NAN;
  double p90 = NAN;
  double max = NAN;
  std::size_t runs = 0;
};

inline Summary summarise(std::vector<double> samples) {
  Summary summary;
  summary.runs = samples.size();
  if (samples.empty()) {
    return summary;
  }
  std::sort(samples.begin(), samples.end());
  const std::size_t middle = samples.size() / 2;
  summary.median =
      samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
  // Nearest rank: the smallest sample that 90 % of the runs do not exceed.
  const auto rank = static_cast<std::size_t>(std::ceil(0.9 * static_cast<double>(samples.size())));
  summary.p90 = samples[rank - 1];
  summary.max = samples.back();
  return summary;
}

// One row of a table: what, median, p90, runs, target, whether it was met.
inline void print_row(const char *what, const Summary &summary, const char *unit, int decimals,
                      const std::string &target, const std::string &met) {
  std::printf("| %s | %.*f %s | %.*f %s | %zu | %s | %s |\n", what, decimals, summary.median, unit,
              decimals, summary.p90, unit, summary.runs, target.c_str(), met.c_str());
}

inline std::string verdict(bool met, const std::string &detail) {
  return std::string(met ? "yes" : "**no**") + (detail.empty() ? "" : " (" + detail + ")");
}

inline std::string format(const char *pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace bench

#endif
