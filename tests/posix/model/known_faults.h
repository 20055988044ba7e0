// The search run for faults the signal handling had in some older console
// code (CMakeLists.txt builds that code from git): each row names a fault,
// the events a user needs for it, and the violation it must show.
#ifndef ANYKEY_TESTS_POSIX_MODEL_KNOWN_FAULTS_H
#define ANYKEY_TESTS_POSIX_MODEL_KNOWN_FAULTS_H

#include <gtest/gtest.h>

#include <vector>

#include "explore.h"

namespace model {

// A fault and the schedules that show it: the events a user needs for it,
// tried in every order at every boundary within the bounds.
struct FaultCase {
  const char *fault;
  Scenario scenario;
  std::vector<Event> events;
  int most_events;
  bool at_rest_only;
  Violation shows;
  // Shown among the runs the window of a stop signal sent again explains
  // (explore.h), not among the findings.
  bool in_the_window = false;
};

// Each fault, found by the search among only the events it needs.
inline void expect_each_found(const std::vector<FaultCase> &cases) {
  for (const FaultCase &c : cases) {
    Bounds bounds;
    bounds.events = c.most_events;
    bounds.alphabet = c.events;
    bounds.at_rest_only = c.at_rest_only;
    const Report report = explore(c.scenario, bounds);
    const std::vector<Finding> &shown =
        c.in_the_window ? report.in_sent_again_window : report.findings;
    bool found = false;
    for (const Finding &finding : shown) found |= finding.violation == c.shows;
    EXPECT_TRUE(found) << "fault " << c.fault << ", " << scenario_name(c.scenario) << ": no \""
                       << violation_name(c.shows) << "\" in " << report.runs << " runs; found:\n"
                       << describe(c.scenario, report.findings)
                       << "in the window of a stop signal sent again:\n"
                       << describe(c.scenario, report.in_sent_again_window);
  }
}

}  // namespace model

#endif
