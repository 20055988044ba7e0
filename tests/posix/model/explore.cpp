// The search: breadth first by the number of events, so the first schedule
// found for a violation is one of the shortest. Each schedule is run from
// the start; the run says which boundaries came after its last event, and
// what each was, and the next event is tried at each of those where it can
// make a difference.
//
// Where an event cannot make a difference, between two neighbouring
// boundaries A and B (each a call's entry, its exit, a wait or a stop):
//
//   event              same at A as at B unless
//   ---------------    --------------------------------------------------
//   any                the program's foreground or stopped state differs
//   key                A is the entry to (or a wait in) a call that sees
//                      the input queue
//   Ctrl-S, Ctrl-Q     the same, or one that sees the output held, or the
//                      terminal's settings (IXON)
//   signal, fg, bg,    A is the entry to (or a wait in) a call that sees
//   Ctrl-Z, Ctrl-C     the signal (its action, its blocking, whether it is
//                      pending; a stop signal's or SIGCONT's meets the
//                      others of those, which it discards), or, for fg and
//                      the typed ones, the terminal or its input; or A is a
//                      call's exit with the signal not blocked there: it is
//                      delivered at A
//
// Between a call's exit and the next call's entry only the program's own
// code runs, which sees no kernel state but through its calls.
#include "explore.h"

#include <csignal>
#include <cstdint>

namespace model {
namespace {

std::uint64_t bit(int signal_number) { return std::uint64_t{1} << (signal_number - 1); }

// The signal an event raises (0: none), by its sender or by the terminal.
int signal_of(Event event) {
  switch (event) {
    case Event::kKey:
    case Event::kCtrlS:
    case Event::kCtrlQ:
      return 0;
    case Event::kCtrlZ:
    case Event::kTstp:
      return SIGTSTP;
    case Event::kCtrlC:
    case Event::kInt:
      return SIGINT;
    case Event::kFg:
    case Event::kBg:
    case Event::kCont:
      return SIGCONT;
    case Event::kTtin:
      return SIGTTIN;
    case Event::kTtou:
      return SIGTTOU;
    case Event::kQuit:
      return SIGQUIT;
    case Event::kTerm:
      return SIGTERM;
    case Event::kHup:
      return SIGHUP;
    case Event::kUsr1:
      return SIGUSR1;
  }
  return 0;
}

// The signals whose state an event's signal meets: its own, and SIGCONT
// and the stop signals, which discard one another.
std::uint64_t signals_concerned(Event event) {
  const int signal_number = signal_of(event);
  const std::uint64_t stops_and_continue =
      bit(SIGCONT) | bit(SIGTSTP) | bit(SIGTTIN) | bit(SIGTTOU) | bit(SIGSTOP);
  const std::uint64_t own = bit(signal_number);
  return (own & stops_and_continue) != 0 ? own | stops_and_continue : own;
}

bool may_happen(Event event, const Boundary &at) {
  switch (event) {
    case Event::kKey:
    case Event::kCtrlZ:
    case Event::kCtrlC:
    case Event::kCtrlS:
    case Event::kCtrlQ:
      return at.foreground && !at.stopped;
    case Event::kFg:
      return !at.foreground;
    case Event::kBg:
      return !at.foreground && at.stopped;
    default:
      return true;
  }
}

bool same_at_both(Event event, const Boundary &a, const Boundary &b) {
  if (a.foreground != b.foreground || a.stopped != b.stopped) return false;
  const bool inside = a.where != Where::kExit;  // A's call (or wait) comes between
  if (event == Event::kKey) return !(inside && a.sees_input);
  if (event == Event::kCtrlS || event == Event::kCtrlQ)
    return !(inside && (a.sees_input || a.sees_output || a.sees_terminal));
  const bool typed = event == Event::kCtrlZ || event == Event::kCtrlC;
  const bool changes_terminal = event == Event::kFg;
  if (inside) {
    if ((a.signals_seen & signals_concerned(event)) != 0) return false;
    if ((typed || changes_terminal) && (a.sees_terminal || a.sees_input)) return false;
    return true;
  }
  return (a.blocked & bit(signal_of(event))) != 0;
}

void add_first_of_its_kind(std::vector<Finding> &findings, const RunResult &result,
                           const std::vector<ScheduledEvent> &schedule) {
  for (const Finding &finding : findings)
    if (finding.violation == result.violation) return;
  findings.push_back({result.violation, schedule, result.message});
}

bool stop_lost_or_unasked(const RunResult &result) {
  return result.violation == Violation::kStopLost ||
         result.violation == Violation::kStopWithoutSignal;
}

// A stop lost, or one with no stop signal since the SIGCONT, in a run
// without signalfd where an outside event came in the window of a stop
// signal sent again. With signalfd nothing needs sending again, and the
// window is a fault like any other.
bool explained_by_the_window(const Scenario &scenario, const RunResult &result) {
  return !scenario.has_signalfd && result.in_sent_again_window && stop_lost_or_unasked(result);
}

void add_finding(const Scenario &scenario, Report &report, const RunResult &result,
                 const std::vector<ScheduledEvent> &schedule) {
  if (result.after_late_raise && stop_lost_or_unasked(result)) {
    ++report.runs_after_late_raise;
    add_first_of_its_kind(report.after_late_raise, result, schedule);
  } else if (explained_by_the_window(scenario, result)) {
    ++report.runs_in_sent_again_window;
    add_first_of_its_kind(report.in_sent_again_window, result, schedule);
  } else {
    add_first_of_its_kind(report.findings, result, schedule);
  }
}

}  // namespace

Report explore(const Scenario &scenario, const Bounds &bounds) {
  Report report;
  struct Open {
    std::vector<ScheduledEvent> schedule;
    std::vector<Boundary> after_last;
    // The boundaries after the last event's where it would have made no
    // difference: the next event's window reaches past them.
    int window_extra;
  };
  std::vector<Open> level;
  {
    const RunResult first = run(scenario, {}, false);
    ++report.runs;
    if (first.violation != Violation::kNone) add_finding(scenario, report, first, {});
    if (first.violation == Violation::kNone && !first.ended)
      level.push_back({{}, first.after_last, 0});
  }
  for (int depth = 1; depth <= bounds.events && !level.empty(); ++depth) {
    std::vector<Open> next_level;
    for (const Open &open : level) {
      const int boundaries = static_cast<int>(open.after_last.size());
      const auto at = [&](int index) -> const Boundary & {
        return open.after_last[static_cast<std::size_t>(index)];
      };
      for (const Event event : bounds.alphabet) {
        for (int first = 0; first < boundaries;) {
          // The boundaries where the event makes no difference, from
          // `first` to `last`: it is tried once for them all.
          int last = first;
          while (last + 1 < boundaries && same_at_both(event, at(last), at(last + 1))) ++last;
          const int from = first;
          first = last + 1;
          if (!may_happen(event, at(from))) continue;
          const bool holds_rest = last == boundaries - 1;
          // After the first event: within the window, which reaches as far
          // as it would have from any boundary like the one before.
          const bool within = depth == 1 || from <= bounds.window + open.window_extra;
          if (bounds.at_rest_only ? !holds_rest : !within && !holds_rest) continue;
          const int delay = within && !bounds.at_rest_only ? from : last;
          std::vector<ScheduledEvent> schedule = open.schedule;
          schedule.push_back({event, delay});
          const RunResult result = run(scenario, schedule, false);
          ++report.runs;
          if (!result.applicable) continue;
          if (result.violation != Violation::kNone) {
            add_finding(scenario, report, result, schedule);
            continue;
          }
          if (!result.ended && depth < bounds.events)
            next_level.push_back({schedule, result.after_last, last - delay});
        }
      }
    }
    level = std::move(next_level);
  }
  return report;
}

std::string scenario_name(const Scenario &scenario) {
  return std::string(scenario.started_in_background ? "started in the background"
                                                    : "started in the foreground") +
         (scenario.has_signalfd ? ", with signalfd" : ", without signalfd (ENOSYS)");
}

std::string describe(const Scenario &scenario, const Finding &finding) {
  std::string text = std::string(violation_name(finding.violation)) + ": " + finding.message +
                     "\n  " + scenario_name(scenario) + "; schedule:";
  int number = 0;
  for (const ScheduledEvent &step : finding.schedule) {
    ++number;
    text += "\n    " + std::to_string(number) + ". " + event_name(step.event) + ", " +
            std::to_string(step.delay) +
            (number == 1 ? " boundaries into the run" : " boundaries after the one before");
  }
  text += "\n  the run, each call as the program made it:\n";
  text += run(scenario, finding.schedule, true).trace;
  return text;
}

std::string describe(const Scenario &scenario, const std::vector<Finding> &findings) {
  std::string text;
  for (const Finding &finding : findings) text += describe(scenario, finding) + "\n";
  return text.empty() ? "none\n" : text;
}

}  // namespace model
