// The search over every scenario of this tree's console code, which must
// find nothing within its bounds. Two windows are counted apart, each a
// stop lost or one nobody asked for, and each named in the manual's BUGS:
// - without signalfd a stop signal taken by its handler must be sent
//   again, and an outside signal in the few calls before it is sent can
//   still be lost (signal_restore.cpp); with signalfd there are none;
// - the kernel raises SIGTTIN for a read from the background after it
//   looked, and a `fg` in between has its SIGCONT discarded, on any path
//   and for any program that reads then.
#include <gtest/gtest.h>

#include <string>

#include "explore.h"

namespace {

using model::Scenario;

// Every schedule within the bounds keeps every invariant, in each scenario:
// with the program started in the foreground or with &, with signalfd or
// without.
class EverySchedule : public testing::TestWithParam<Scenario> {};

TEST_P(EverySchedule, KeepsEveryInvariant) {
  const Scenario scenario = GetParam();
  model::Bounds bounds;
  bounds.events = 3;
  bounds.window = 2;
  const model::Report report = model::explore(scenario, bounds);
  std::printf(
      "%s: %ld runs, %ld of them in the window of a stop signal sent again, %ld after a "
      "SIGTTIN or SIGTTOU raised too late\n",
      model::scenario_name(scenario).c_str(), report.runs, report.runs_in_sent_again_window,
      report.runs_after_late_raise);
  EXPECT_TRUE(report.findings.empty())
      << report.runs << " runs, " << model::scenario_name(scenario) << ":\n"
      << model::describe(scenario, report.findings);
  if (scenario.has_signalfd) {
    EXPECT_EQ(report.runs_in_sent_again_window, 0)
        << model::describe(scenario, report.in_sent_again_window);
  }
  if (scenario.started_in_background) {
    // Its read from the background meets the kernel's window at once.
    EXPECT_GT(report.runs_after_late_raise, 0)
        << "no run met a SIGTTIN raised too late: the model no longer raises it as the kernel does";
  }
  if (!scenario.has_signalfd && !scenario.started_in_background) {
    // The manual's BUGS names this window, which a Ctrl-Z and a SIGCONT
    // meet within the bounds; once it is closed, so is the entry.
    EXPECT_GT(report.runs_in_sent_again_window, 0)
        << "without signalfd, no run met the window of a stop signal sent again";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, EverySchedule, testing::ValuesIn(model::kScenarios),
    [](const testing::TestParamInfo<Scenario> &param_info) {
      return std::string(param_info.param.started_in_background ? "Background" : "Foreground") +
             (param_info.param.has_signalfd ? "WithSignalfd" : "WithoutSignalfd");
    });

}  // namespace
