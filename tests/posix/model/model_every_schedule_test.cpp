// The search over every scenario of the console code the model is built
// with, which must find nothing within its bounds: for code with no window
// left open (ANYKEY_MODEL_EVERY_SCHEDULE).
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
  model::Bounds bounds;
  bounds.events = 3;
  bounds.window = 2;
  const model::Report report = model::explore(GetParam(), bounds);
  EXPECT_TRUE(report.findings.empty())
      << report.runs << " runs, " << model::scenario_name(GetParam()) << ":\n"
      << model::describe(GetParam(), report);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, EverySchedule, testing::ValuesIn(model::kScenarios),
    [](const testing::TestParamInfo<Scenario> &param_info) {
      return std::string(param_info.param.started_in_background ? "Background" : "Foreground") +
             (param_info.param.has_signalfd ? "WithSignalfd" : "WithoutSignalfd");
    });

}  // namespace
