// The search finds each fault its search over every schedule found in the
// console code of 5bb3826 (CMakeLists.txt takes it from git), each fixed
// since:
//   1. a SIGTSTP that comes between the wait's look and the read of the
//      key, with the key: never carried out;
//   2. a stop carried out just before the read, then a kill -TTIN: the
//      read let SIGTTIN in at its default action, with raw input;
//   3. a `fg` whose SIGCONT a Ctrl-Z discards before its handler runs: a
//      cooked read in the foreground, the stop blocked in it for good;
//   4. without signalfd, a second Ctrl-Z after a SIGCONT: merged with the
//      stop signal sent again, and discarded with it.
#include <gtest/gtest.h>

#include "known_faults.h"

using model::Event;
using model::kBackground;
using model::kBackgroundWithoutSignalfd;
using model::kForeground;
using model::kForegroundWithoutSignalfd;
using model::Violation;

namespace {

TEST(ModelSearch, FindsEachOfTheFaultsItsSearchFound) {
  model::expect_each_found({
      {"1: SIGTSTP with the key, between the look and the read",
       kForeground,
       {Event::kTstp, Event::kKey},
       2,
       false,
       Violation::kStopLost},
      {"2: a stop, fg, then SIGTTIN by kill: stopped raw",
       kBackground,
       {Event::kTstp, Event::kFg, Event::kTtin},
       3,
       false,
       Violation::kRaw},
      {"3: fg, its SIGCONT discarded by a Ctrl-Z: the stop never comes",
       kBackground,
       {Event::kFg, Event::kCtrlZ},
       2,
       false,
       Violation::kStopLost},
      {"4: without signalfd, Ctrl-Z, SIGCONT, Ctrl-Z: the second lost",
       kForegroundWithoutSignalfd,
       {Event::kCtrlZ, Event::kCont},
       3,
       false,
       Violation::kStopLost},
      {"2: without signalfd, the same",
       kBackgroundWithoutSignalfd,
       {Event::kTstp, Event::kFg, Event::kTtin},
       3,
       false,
       Violation::kRaw},
  });
}

}  // namespace
