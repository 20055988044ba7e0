// The search by hand: every scenario (or those named), within the bounds
// given, with the time it took and each violation's shortest schedule,
// step by step. Not a test: the tests are model_test.cpp.
//
//   model_search [--events N] [--window N] [--at-rest] [--brief]
//                [fg|fg-nosignalfd|bg|bg-nosignalfd]...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "explore.h"

int main(int argc, char **argv) {
  model::Bounds bounds;
  bool brief = false;
  std::vector<model::Scenario> scenarios;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--events" && i + 1 < argc) {
      bounds.events = std::atoi(argv[++i]);
    } else if (argument == "--window" && i + 1 < argc) {
      bounds.window = std::atoi(argv[++i]);
    } else if (argument == "--at-rest") {
      bounds.at_rest_only = true;
    } else if (argument == "--brief") {
      brief = true;
    } else if (argument == "fg" || argument == "fg-nosignalfd" || argument == "bg" ||
               argument == "bg-nosignalfd") {
      scenarios.push_back({argument[0] == 'b', argument.find("nosignalfd") == std::string::npos});
    } else {
      std::fprintf(stderr,
                   "usage: %s [--events N] [--window N] [--at-rest] [--brief] "
                   "[fg|fg-nosignalfd|bg|bg-nosignalfd]...\n",
                   argv[0]);
      return 2;
    }
  }
  if (scenarios.empty()) scenarios = {{false, true}, {false, false}, {true, true}, {true, false}};
  int violations = 0;
  for (const model::Scenario &scenario : scenarios) {
    const auto start = std::chrono::steady_clock::now();
    const model::Report report = model::explore(scenario, bounds);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "== %s: %ld runs, %.2f s, %zu violations, %ld runs in the window of a stop "
        "signal sent again, %ld after a late raise\n",
        model::scenario_name(scenario).c_str(), report.runs, seconds, report.findings.size(),
        report.runs_in_sent_again_window, report.runs_after_late_raise);
    violations += static_cast<int>(report.findings.size());
    for (const auto *findings :
         {&report.findings, &report.in_sent_again_window, &report.after_late_raise}) {
      for (const model::Finding &finding : *findings) {
        const char *where = findings == &report.findings               ? ""
                            : findings == &report.in_sent_again_window ? "in the window: "
                                                                       : "after a late raise: ";
        if (brief) {
          std::printf("%s%s:", where, model::violation_name(finding.violation));
          for (const model::ScheduledEvent &step : finding.schedule)
            std::printf(" %s@%d", model::event_name(step.event), step.delay);
          std::printf("\n");
        } else {
          std::printf("%s%s\n", where, model::describe(scenario, finding).c_str());
        }
      }
    }
  }
  return violations == 0 ? 0 : 1;
}
