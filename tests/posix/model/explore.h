// The search over schedules: every event at every boundary where it can
// make a difference, up to a number of events a run, each run from the
// start (kernel.h's run), schedules with fewer events first.
#ifndef ANYKEY_TESTS_POSIX_MODEL_EXPLORE_H
#define ANYKEY_TESTS_POSIX_MODEL_EXPLORE_H

#include <string>
#include <vector>

#include "kernel.h"

namespace model {

// The four scenarios: started in the foreground or with &, with signalfd
// or without.
constexpr Scenario kForeground{false, true};
constexpr Scenario kForegroundWithoutSignalfd{false, false};
constexpr Scenario kBackground{true, true};
constexpr Scenario kBackgroundWithoutSignalfd{true, false};
constexpr Scenario kScenarios[] = {kForeground, kForegroundWithoutSignalfd, kBackground,
                                   kBackgroundWithoutSignalfd};

struct Bounds {
  int events = 3;  // the most events a run
  // After the first event, a later one goes within this many boundaries of
  // the one before, or where the program comes to rest (waits, or stands
  // stopped): a race is between events close together, and an event long
  // after the one before it meets the program at rest.
  int window = 8;
  // Every event only where the program rests: as a user types commands,
  // each once the one before has taken effect.
  bool at_rest_only = false;
  std::vector<Event> alphabet = {std::begin(kAllEvents), std::end(kAllEvents)};
};

struct Finding {
  Violation violation;
  std::vector<ScheduledEvent> schedule;
  std::string message;
};

struct Report {
  std::vector<Finding> findings;  // the first schedule found for each violation
  long runs = 0;
  // Runs whose lost or unasked stop an outside event in the window of a
  // stop signal sent again explains (RunResult::in_sent_again_window):
  // how many, and the first schedule of each violation. Not findings: the
  // manual's BUGS has them.
  std::vector<Finding> in_sent_again_window;
  long runs_in_sent_again_window = 0;
  // And those a SIGTTIN or SIGTTOU the kernel raised too late explains
  // (RunResult::after_late_raise), wherever they happen.
  std::vector<Finding> after_late_raise;
  long runs_after_late_raise = 0;
};

Report explore(const Scenario &scenario, const Bounds &bounds);

// A finding as a reader follows it: the scenario, the schedule, and the
// run again step by step, each event and each call.
std::string describe(const Scenario &scenario, const Finding &finding);
// Each of a report's findings (or its runs in the sent-again window) so,
// or "none".
std::string describe(const Scenario &scenario, const std::vector<Finding> &findings);

std::string scenario_name(const Scenario &scenario);

}  // namespace model

#endif
