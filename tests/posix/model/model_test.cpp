// The model's own runs: the plain orders a user makes, held output, and a
// run the same each time, which every version of the code must get right.
#include <gtest/gtest.h>

#include <vector>

#include "explore.h"

namespace {

using model::Event;
using model::kForeground;
using model::kForegroundWithoutSignalfd;
using model::Scenario;
using model::ScheduledEvent;
using model::Violation;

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
  bool started_in_background;  // with and without signalfd
  const char *name;
  std::vector<Event> events;
  const char *ends;  // the run's message
};

TEST(ModelRuns, PlainOrdersEndAsTheUserMeantInEveryScenario) {
  const RestCase cases[] = {
      {false, "nothing", {}, "waits in the foreground"},
      {false, "key", {Event::kKey}, "exited with 107"},
      {false, "TERM", {Event::kTerm}, "killed by SIGTERM"},
      {false, "HUP", {Event::kHup}, "killed by SIGHUP"},
      {false, "Ctrl-C, a key while raw", {Event::kCtrlC}, "exited with 3"},
      {false, "Ctrl-Z, a key while raw", {Event::kCtrlZ}, "exited with 26"},
      {false, "Ctrl-S, a key while raw", {Event::kCtrlS}, "exited with 19"},
      {false, "TSTP", {Event::kTstp}, "stopped"},
      {false, "TSTP, fg, key", {Event::kTstp, Event::kFg, Event::kKey}, "exited with 107"},
      {false, "TSTP, bg", {Event::kTstp, Event::kBg}, "stopped"},
      {false, "TSTP, TERM", {Event::kTstp, Event::kTerm, Event::kFg}, "killed by SIGTERM"},
      {true, "nothing: its read stops it", {}, "stopped"},
      {true, "bg: stopped again", {Event::kBg}, "stopped"},
      {true, "TERM", {Event::kTerm}, "stopped"},
      {true, "TERM, fg", {Event::kTerm, Event::kFg}, "killed by SIGTERM"},
      {true, "USR1: a stopped process ends only once continued", {Event::kUsr1}, "stopped"},
      {true, "USR1, fg", {Event::kUsr1, Event::kFg}, "killed by SIGUSR1"},
  };
  for (const RestCase &c : cases) {
    for (const bool has_signalfd : {true, false}) {
      const Scenario scenario{c.started_in_background, has_signalfd};
      const model::RunResult result = run_at_rest(scenario, c.events);
      EXPECT_EQ(result.violation, Violation::kNone)
          << c.name << ", " << model::scenario_name(scenario) << ":\n"
          << result.message << "\n"
          << result.trace;
      EXPECT_EQ(result.message, c.ends) << c.name << ", " << model::scenario_name(scenario);
    }
  }
}

// Ctrl-S before the prompt is out: its write waits, the program neither
// spins nor gives up, and once Ctrl-Q lets it out the key ends it; ended
// by a signal meanwhile, it leaves nothing raw.
TEST(ModelRuns, HeldOutputHoldsThePromptUntilReleased) {
  for (const Scenario scenario : {kForeground, kForegroundWithoutSignalfd}) {
    const std::vector<ScheduledEvent> held = {{Event::kCtrlS, 0}};
    const model::RunResult waiting = model::run(scenario, held, false);
    EXPECT_EQ(waiting.violation, Violation::kNone) << waiting.message;
    EXPECT_EQ(waiting.message, "waits in the foreground") << model::scenario_name(scenario);
    std::vector<ScheduledEvent> released = held;
    released.push_back({Event::kCtrlQ, rest(scenario, held)});
    released.push_back({Event::kKey, rest(scenario, released)});
    const model::RunResult ended = model::run(scenario, released, true);
    EXPECT_EQ(ended.violation, Violation::kNone) << ended.message << "\n" << ended.trace;
    EXPECT_EQ(ended.message, "exited with 107") << model::scenario_name(scenario);
    std::vector<ScheduledEvent> terminated = held;
    terminated.push_back({Event::kTerm, rest(scenario, held)});
    const model::RunResult killed = model::run(scenario, terminated, true);
    EXPECT_EQ(killed.violation, Violation::kNone) << killed.message << "\n" << killed.trace;
    EXPECT_EQ(killed.message, "killed by SIGTERM") << model::scenario_name(scenario);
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
