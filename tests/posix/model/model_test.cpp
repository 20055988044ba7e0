// The model's own runs, then the search over them: what it must find in
// the console code it is built with.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

namespace {

// A fault and the schedules that show it: the events a user needs for it,
// tried in every order at every boundary within the bounds.
struct FaultCase {
  const char *fault;
  Scenario scenario;
  std::vector<Event> events;
  int most_events;
  bool at_rest_only;
  Violation shows;
};

std::string findings_of(const Scenario &scenario, const model::Report &report) {
  std::string text;
  for (const model::Finding &finding : report.findings)
    text += model::describe(scenario, finding) + "\n";
  return text.empty() ? "none\n" : text;
}

#ifdef MODEL_CODE_HAS_KNOWN_FAULTS
// The faults the signal handling has as this tree's code stands (issue
// 27's 1-5), each found by the search among only the events it needs.
TEST(ModelSearch, FindsEachOfTheKnownFaults) {
  const FaultCase cases[] = {
      {"1: after fg, SIGTSTP sits blocked in the restarted read",
       kBackground,
       {Event::kFg, Event::kTstp, Event::kKey},
       3,
       true,
       Violation::kStopLost},
      {"1: after a stop, bg and fg, the same",
       kForeground,
       {Event::kTstp, Event::kBg, Event::kFg},
       4,
       true,
       Violation::kStopLost},
      {"2: started with &, the line editor's settings put back",
       kBackground,
       {Event::kFg, Event::kKey},
       2,
       false,
       Violation::kShellsSettings},
      {"2: without signalfd, the same",
       kBackgroundWithoutSignalfd,
       {Event::kFg, Event::kKey},
       2,
       false,
       Violation::kShellsSettings},
      {"3: without signalfd, Ctrl-Z (SI_KERNEL) taken for a SIGTTIN raised again",
       kForegroundWithoutSignalfd,
       {Event::kCtrlZ},
       1,
       false,
       Violation::kStopLost},
      {"3: without signalfd, SIGCONT lost behind SIGTSTP",
       kForegroundWithoutSignalfd,
       {Event::kTstp, Event::kCont},
       2,
       false,
       Violation::kStopWithoutSignal},
      {"4: SIGUSR1 leaves raw input", kForeground, {Event::kUsr1}, 1, false, Violation::kRaw},
      {"4: SIGUSR1 leaves the colour", kForeground, {Event::kUsr1}, 1, false, Violation::kColour},
      {"5: SIGTTIN by kill, then SIGCONT: left stopped",
       kForeground,
       {Event::kTtin, Event::kCont},
       2,
       false,
       Violation::kStopWithoutSignal},
      {"5: SIGTTOU by kill, then SIGCONT: left stopped",
       kForeground,
       {Event::kTtou, Event::kCont},
       2,
       false,
       Violation::kStopWithoutSignal},
  };
  for (const FaultCase &c : cases) {
    model::Bounds bounds;
    bounds.events = c.most_events;
    bounds.alphabet = c.events;
    bounds.at_rest_only = c.at_rest_only;
    const model::Report report = model::explore(c.scenario, bounds);
    bool found = false;
    for (const model::Finding &finding : report.findings) found |= finding.violation == c.shows;
    EXPECT_TRUE(found) << "fault " << c.fault << ", " << model::scenario_name(c.scenario)
                       << ": no \"" << model::violation_name(c.shows) << "\" in " << report.runs
                       << " runs; found:\n"
                       << findings_of(c.scenario, report);
  }
}

#else
// Every schedule within the bounds keeps every invariant, in each scenario:
// with the program started in the foreground or with &, with signalfd or
// without.
class EverySchedule : public testing::TestWithParam<Scenario> {};

TEST_P(EverySchedule, KeepsEveryInvariant) {
  model::Bounds bounds;
  bounds.events = 3;
  bounds.window = 2;
  const model::Report report = model::explore(GetParam(), bounds);
  EXPECT_TRUE(report.findings.empty())
      << report.runs << " runs, " << model::scenario_name(GetParam()) << ":\n"
      << findings_of(GetParam(), report);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, EverySchedule, testing::ValuesIn(kScenarios),
    [](const testing::TestParamInfo<Scenario> &param_info) {
      return std::string(param_info.param.started_in_background ? "Background" : "Foreground") +
             (param_info.param.has_signalfd ? "WithSignalfd" : "WithoutSignalfd");
    });
#endif

}  // namespace
