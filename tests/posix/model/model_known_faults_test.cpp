// The search finds each fault the signal handling had in the console code
// it is built with: the code as it stood before those faults were fixed
// (CMakeLists.txt takes it from git). The faults, one or two rows each:
//   1. a stop lost after a trip to the background: SIGTSTP blocked in a
//      read restarted past the wait;
//   2. the settings of the wrong moment put back: the shell's line
//      editor's, for a program started with &;
//   3. without signalfd, a Ctrl-Z (SI_KERNEL) taken for a SIGTTIN raised
//      again, and a SIGCONT lost behind a SIGTSTP: the window of a stop
//      signal sent again, which stays where there is no signalfd;
//   4. a terminating signal not caught (SIGUSR1) leaving the terminal raw
//      and coloured;
//   5. SIGTTIN or SIGTTOU by kill, then SIGCONT: left stopped.
#include <gtest/gtest.h>

#include <vector>

#include "known_faults.h"

using model::Event;
using model::FaultCase;
using model::kBackground;
using model::kBackgroundWithoutSignalfd;
using model::kForeground;
using model::kForegroundWithoutSignalfd;
using model::Scenario;
using model::Violation;

namespace {

// Each fault, found by the search among only the events it needs.
TEST(ModelSearch, FindsEachOfTheKnownFaults) {
  model::expect_each_found({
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
       Violation::kStopWithoutSignal,
       true},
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
  });
}

}  // namespace
