// The soak: round after round of anykey on a fresh terminal, each drawn
// at random: keys typed whole or split, typed ahead or with a burst typed
// behind, signals microseconds or milliseconds apart (TERM, HUP, INT, QUIT,
// TSTP, STOP, CONT, WINCH), `fg` and `bg`, starts in the background, a
// non-blocking standard input, hang-ups. Each round is checked whole
// (harness/job_round.h): how it ended, every field of the terminal
// settings, the colour and the escape sequences left, what the next
// reader gets, no process left, standard input's flags. At the end it
// prints what it did and the violations by kind, each with the rounds that
// show it, and fails if there is any.
//
//   anykey_soak PROGRAM [--rounds N] [--seconds S] [--seed X] [--from R]
//
// It stops after N rounds (default 500) or S seconds (default 60),
// whichever comes first. Round R of seed X draws everything from a
// generator of its own, seeded with both, so `--seed X --from R --rounds 1`
// plays round R again.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "job_round.h"

namespace {

using harness::describe;
using harness::exited;
using harness::killed_by;
using harness::Settled;
using harness::Violation;
using Clock = std::chrono::steady_clock;

// A key and the code it answers with, as the grammar at the top of
// key_decoder.cpp gives it. Keys whose end the decoder knows only from the
// silence after them (a lone Escape) get nothing typed behind.
struct Key {
  const char *bytes;
  int code;
  bool ends_in_silence;
};

const Key kKeys[] = {
    {"a", 'a', false},       {"Z", 'Z', false},          {" ", ' ', false},
    {"\r", 13, false},       {"\x03", 3, false},         {"\x1a", 26, false},
    {"\x1c", 28, false},     {"\x7f", 127, false},       {"\xc3\xa9", 233, false},
    {"\x1b[A", 0, false},    {"\x1bOP", 0, false},       {"\x1b[15~", 0, false},
    {"\x1b[1;5C", 0, false}, {"\x1b[27;5;9~", 9, false}, {"\x1b", 27, true},
};

// What may happen while the program waits: a signal, or `fg` or `bg`.
constexpr int kForeground = harness::kForegroundStep;
constexpr int kBackground = harness::kBackgroundStep;
const int kDisturbances[] = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT,  SIGTSTP,     SIGTSTP,
                             SIGSTOP, SIGCONT, SIGCONT, SIGWINCH, kForeground, kBackground};

bool terminating(int disturbance) {
  return disturbance == SIGTERM || disturbance == SIGHUP || disturbance == SIGINT ||
         disturbance == SIGQUIT;
}

std::string name_of(int disturbance) {
  switch (disturbance) {
    case kForeground:
      return "fg";
    case kBackground:
      return "bg";
    case SIGTERM:
      return "TERM";
    case SIGHUP:
      return "HUP";
    case SIGINT:
      return "INT";
    case SIGQUIT:
      return "QUIT";
    case SIGTSTP:
      return "TSTP";
    case SIGSTOP:
      return "STOP";
    case SIGCONT:
      return "CONT";
    case SIGWINCH:
      return "WINCH";
  }
  return std::to_string(disturbance);
}

// A round as drawn, before it is played.
struct Plan {
  bool tostop = false;
  bool background_start = false;
  bool nonblocking_input = false;
  std::string typed_ahead;  // not empty: its first byte answers
  struct Step {
    int disturbance;
    std::chrono::microseconds after;
  };
  std::vector<Step> burst;
  std::chrono::microseconds before_fg{0};
  const Key *key = nullptr;
  std::vector<std::string> key_parts;  // the key, split where the typist paused
  std::chrono::microseconds pause{0};  // between the parts
  std::string typed_behind;
  bool hang_up = false;

  std::string describe() const {
    std::string text;
    if (tostop) text += "tostop ";
    if (background_start) text += "started in the background ";
    if (nonblocking_input) text += "non-blocking input ";
    if (!typed_ahead.empty()) return text + "typed ahead \"" + typed_ahead + "\"";
    for (const Step &step : burst) {
      text += name_of(step.disturbance) + " +" + std::to_string(step.after.count()) + "us, ";
    }
    text += "fg +" + std::to_string(before_fg.count()) + "us, ";
    if (hang_up) return text + "hang-up";
    text += "key";
    for (const std::string &part : key_parts) text += " \"" + harness::printable(part) + "\"";
    if (!typed_behind.empty()) text += " then \"" + typed_behind + "\"";
    return text;
  }
};

std::string letters(std::mt19937 &random, int most) {
  std::uniform_int_distribution<int> length(1, most);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string text(static_cast<std::size_t>(length(random)), ' ');
  for (char &c : text) c = static_cast<char>(letter(random));
  return text;
}

Plan draw(std::mt19937 &random) {
  std::uniform_int_distribution<int> percent(0, 99);
  Plan plan;
  plan.background_start = percent(random) < 15;
  plan.tostop = plan.background_start && percent(random) < 40;
  plan.nonblocking_input = percent(random) < 20;
  if (!plan.background_start && percent(random) < 12) {
    plan.typed_ahead = letters(random, 6);
    return plan;
  }
  std::uniform_int_distribution<int> steps(0, 4);
  std::uniform_int_distribution<std::size_t> disturbance(0, std::size(kDisturbances) - 1);
  const bool close_together = percent(random) < 60;
  std::uniform_int_distribution<int> spacing_us(0, close_together ? 150 : 3000);
  for (int i = steps(random); i > 0; --i) {
    plan.burst.push_back({kDisturbances[disturbance(random)],
                          std::chrono::microseconds(plan.burst.empty() ? 0 : spacing_us(random))});
  }
  plan.before_fg = std::chrono::microseconds(spacing_us(random));
  plan.hang_up = percent(random) < 10;
  std::uniform_int_distribution<std::size_t> key(0, std::size(kKeys) - 1);
  plan.key = &kKeys[key(random)];
  const std::string bytes = plan.key->bytes;
  if (bytes.size() > 1 && percent(random) < 50) {
    std::uniform_int_distribution<std::size_t> split(1, bytes.size() - 1);
    const std::size_t at = split(random);
    plan.key_parts = {bytes.substr(0, at), bytes.substr(at)};
    // Well inside the decoder's Escape interval, even on a loaded machine.
    std::uniform_int_distribution<int> pause_us(0, 4000);
    plan.pause = std::chrono::microseconds(pause_us(random));
  } else {
    plan.key_parts = {bytes};
  }
  if (!plan.key->ends_in_silence && percent(random) < 40) plan.typed_behind = letters(random, 12);
  return plan;
}

// What a round did, for the closing lines.
struct Exercised {
  std::map<std::string, int> counts;
  void add(const Plan &plan) {
    if (plan.background_start) ++counts["background starts"];
    if (plan.tostop) ++counts["under tostop"];
    if (plan.nonblocking_input) ++counts["non-blocking input"];
    if (!plan.typed_ahead.empty()) ++counts["typed ahead"];
    if (plan.hang_up) ++counts["hang-ups"];
    if (plan.key_parts.size() > 1) ++counts["split keys"];
    if (!plan.typed_behind.empty()) ++counts["typed behind"];
    for (const Plan::Step &step : plan.burst) ++counts[name_of(step.disturbance)];
  }
};

std::vector<Violation> play(const std::string &program, const Plan &plan) {
  harness::JobRound round;
  harness::RoundSetup setup;
  setup.tostop = plan.tostop;
  std::string failed = round.open(setup);
  if (failed.empty() && !plan.typed_ahead.empty() && !round.type_ahead(plan.typed_ahead)) {
    failed = "the type-ahead was never echoed";
  }
  harness::Launch launch;
  launch.command = {program};
  launch.background = plan.background_start;
  launch.nonblocking_input = plan.nonblocking_input;
  if (failed.empty()) failed = round.start(launch);
  if (!failed.empty()) return {{"harness", failed}};

  std::vector<Violation> found;
  harness::Expected expected;
  if (!plan.typed_ahead.empty()) {
    expected.endings = {exited(static_cast<unsigned char>(plan.typed_ahead[0]))};
    expected.next_reader = plan.typed_ahead.substr(1);
  } else {
    const bool at_its_key =
        plan.background_start ? round.wait_until_stopped() : round.wait_until_reading();
    if (!at_its_key) found.push_back({"never got to its key", ""});
    bool ends = false;
    for (const Plan::Step &step : plan.burst) {
      round.send({{step.disturbance, step.after}});
      ends = ends || terminating(step.disturbance);
    }
    std::this_thread::sleep_for(plan.before_fg);
    round.bring_to_foreground_and_wait();
    if (ends) {
      for (const Plan::Step &step : plan.burst) {
        if (terminating(step.disturbance)) expected.endings.push_back(killed_by(step.disturbance));
      }
    } else {
      const Settled settled = round.settle();
      if (settled != Settled::kReading) {
        found.push_back({std::string("not reading its key after fg: ") + to_string(settled), ""});
      }
      if (plan.hang_up) {
        round.hang_up();
        expected.endings = {killed_by(SIGHUP), exited(4)};
      } else {
        for (std::size_t i = 0; i < plan.key_parts.size(); ++i) {
          if (i > 0) std::this_thread::sleep_for(plan.pause);
          round.type(plan.key_parts[i]);
        }
        round.type(plan.typed_behind);
        expected.endings = {exited(plan.key->code)};
        expected.next_reader = plan.typed_behind;
      }
    }
  }
  const int flags_before = round.input_flags();
  const std::vector<Violation> at_the_end = round.finish(expected);
  found.insert(found.end(), at_the_end.begin(), at_the_end.end());
  if (plan.nonblocking_input && (round.input_flags() & O_NONBLOCK) == 0) {
    found.push_back({"standard input's flags changed", std::to_string(flags_before)});
  }
  return found;
}

struct Options {
  std::string program;
  int rounds = 500;
  int seconds = 60;
  unsigned long seed = 1;
  int from = 0;
};

bool parse(int argc, char **argv, Options *options) {
  if (argc < 2) return false;
  options->program = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char *value = argv[i + 1];
    if (name == "--rounds") {
      options->rounds = std::atoi(value);
    } else if (name == "--seconds") {
      options->seconds = std::atoi(value);
    } else if (name == "--seed") {
      options->seed = std::strtoul(value, nullptr, 0);
    } else if (name == "--from") {
      options->from = std::atoi(value);
    } else {
      return false;
    }
  }
  return argc % 2 == 0;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    std::fprintf(stderr, "usage: %s PROGRAM [--rounds N] [--seconds S] [--seed X] [--from R]\n",
                 argv[0]);
    return 2;
  }
  // A `fg` for a job that has just ended writes to a shell that has gone.
  signal(SIGPIPE, SIG_IGN);
  std::printf("soak of %s: seed %lu, rounds %d from %d, at most %d s\n", options.program.c_str(),
              options.seed, options.rounds, options.from, options.seconds);
  std::fflush(stdout);
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::seconds(options.seconds);
  harness::ViolationTally tally;
  Exercised exercised;
  int played = 0;
  int failed_rounds = 0;
  for (int round = options.from; round < options.from + options.rounds; ++round) {
    if (Clock::now() > deadline) break;
    std::seed_seq seed{static_cast<unsigned long>(options.seed), static_cast<unsigned long>(round)};
    std::mt19937 random(seed);
    const Plan plan = draw(random);
    exercised.add(plan);
    std::vector<Violation> found = play(options.program, plan);
    ++played;
    if (found.empty()) continue;
    ++failed_rounds;
    for (Violation &violation : found) {
      violation.detail += " [round " + std::to_string(round) + ": " + plan.describe() + "]";
    }
    tally.add(found);
  }
  const double took = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("%d rounds in %.1f s; exercised:", played, took);
  for (const auto &[what, count] : exercised.counts) std::printf(" %s %d,", what.c_str(), count);
  std::printf("\n");
  if (tally.empty()) {
    std::printf("no violations\n");
    return 0;
  }
  std::printf("%d rounds with violations (replay one: --seed %lu --from ROUND --rounds 1):\n%s",
              failed_rounds, options.seed, tally.report().c_str());
  return 1;
}
