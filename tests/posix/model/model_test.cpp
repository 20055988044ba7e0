// The model's own runs, then the search over them: what it must find in
// the console code it is built with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "explore.h"

namespace {

using model::Event;
using model::Scenario;
using model::ScheduledEvent;
using model::Violation;

constexpr Scenario kForeground{false, true};
constexpr Scenario kForegroundWithoutSignalfd{false, false};
constexpr Scenario kBackground{true, true};
constexpr Scenario kBackgroundWithoutSignalfd{true, false};
constexpr Scenario kScenarios[] = {kForeground, kForegroundWithoutSignalfd, kBackground,
                                   kBackgroundWithoutSignalfd};

// Where the program first comes to rest with nothing more to come.
int rest(const Scenario &scenario, const std::vector<ScheduledEvent> &schedule) {
  return static_cast<int>(model::run(scenario, schedule, false).after_last.size()) - 1;
}

// Events each put where the program rests after the one before: the plain
// orders a user makes, which every version of the code must get right.
model::RunResult run_at_rest(const Scenario &scenario, const std::vector<Event> &events) {
  std::vector<ScheduledEvent> schedule;
  for (const Event event : events) {
    const int at = rest(scenario, schedule);
    schedule.push_back({event, at});
  }
  return model::run(scenario, schedule, true);
}

struct RestCase {
  const char *name;
  std::vector<Event> events;
  const char *ends;  // the run's message
};

TEST(ModelRuns, PlainOrdersEndAsTheUserMeantInEveryScenario) {
  const RestCase in_foreground[] = {
      {"nothing", {}, "waits in the foreground"},
      {"key", {Event::kKey}, "exited with 107"},
      {"TERM", {Event::kTerm}, "killed by SIGTERM"},
      {"HUP", {Event::kHup}, "killed by SIGHUP"},
      {"Ctrl-C, a key while raw", {Event::kCtrlC}, "exited with 3"},
      {"Ctrl-Z, a key while raw", {Event::kCtrlZ}, "exited with 26"},
      {"TSTP", {Event::kTstp}, "stopped"},
      {"TSTP, fg, key", {Event::kTstp, Event::kFg, Event::kKey}, "exited with 107"},
      {"TSTP, bg", {Event::kTstp, Event::kBg}, "stopped"},
      {"TSTP, TERM", {Event::kTstp, Event::kTerm, Event::kFg}, "killed by SIGTERM"},
  };
  for (const Scenario scenario : {kForeground, kForegroundWithoutSignalfd}) {
    for (const RestCase &c : in_foreground) {
      const model::RunResult result = run_at_rest(scenario, c.events);
      EXPECT_EQ(result.violation, Violation::kNone)
          << c.name << ", " << model::scenario_name(scenario) << ":\n"
          << result.message << "\n"
          << result.trace;
      EXPECT_EQ(result.message, c.ends) << c.name << ", " << model::scenario_name(scenario);
    }
  }
  const RestCase in_background[] = {
      {"nothing: its read stops it", {}, "stopped"},
      {"bg: stopped again", {Event::kBg}, "stopped"},
      {"TERM", {Event::kTerm}, "stopped"},
      {"TERM, fg", {Event::kTerm, Event::kFg}, "killed by SIGTERM"},
  };
  for (const Scenario scenario : {kBackground, kBackgroundWithoutSignalfd}) {
    for (const RestCase &c : in_background) {
      const model::RunResult result = run_at_rest(scenario, c.events);
      EXPECT_EQ(result.violation, Violation::kNone)
          << c.name << ", " << model::scenario_name(scenario) << ":\n"
          << result.message << "\n"
          << result.trace;
      EXPECT_EQ(result.message, c.ends) << c.name << ", " << model::scenario_name(scenario);
    }
  }
}

TEST(ModelRuns, AreTheSameEachTime) {
  const std::vector<ScheduledEvent> schedule = {{Event::kTstp, 30}, {Event::kCont, 1}};
  const model::RunResult first = model::run(kForegroundWithoutSignalfd, schedule, true);
  const model::RunResult again = model::run(kForegroundWithoutSignalfd, schedule, true);
  EXPECT_EQ(first.trace, again.trace);
  EXPECT_FALSE(first.trace.empty());
}

}  // namespace
