// The console's own operations, beyond what the prompt uses, through a
// program of its own (console_fixture.cpp).
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "anykey_on_terminal.h"

namespace e2e {
namespace {

// console_fixture's long text: this many runs of the ten digits.
constexpr int kFixtureRuns = 60;

// console_fixture writes through cprintf's directives, and text longer than
// its stack buffer, 10 digits a run.
TEST_F(AnykeyOnTerminal, CprintfFormatsDirectivesAndLongTextInOneColour) {
  open();
  Launch launch;
  launch.command = {kConsoleFixture, "format"};
  start(launch);
  EXPECT_EQ(ending(), exited(0));
  EXPECT_EQ(row_text(3), marker(3) + "-42|text|Z|beef|  3.14|%");
  std::string digits;
  for (int row = 4; row < 12; ++row) digits += row_text(row);
  std::string expected;
  for (int run = 0; run < kFixtureRuns; ++run) expected += "0123456789";
  EXPECT_EQ(digits, expected);
  int not_bright_blue = 0;
  for (int row = 4; row < 12; ++row) {
    for (int col = 0; col < (row < 11 ? cols_ : 40); ++col) {
      if (cell(row, col).fg.indexed.idx != kBrightBlue) ++not_bright_blue;
    }
  }
  EXPECT_EQ(not_bright_blue, 0);
  expect_terminal_restored();
}

// With standard input closed, the console's terminal must not take its
// number and pass for standard input.
TEST_F(AnykeyOnTerminal, ConsoleKeepsClearOfAClosedStandardInput) {
  open();
  Launch launch;
  launch.command = {kConsoleFixture, "descriptors"};
  launch.input = Stream::kClosed;
  start(launch);
  EXPECT_EQ(ending(), exited(0));
}

// A fault of the program's own puts the colour back, and the program still
// dies of it, where it happened.
TEST_F(AnykeyOnTerminal, AFaultPutsTheColourBackAndEndsByTheFault) {
  open();
  Launch launch;
  launch.command = {kConsoleFixture, "fault"};
  start(launch);
  EXPECT_EQ(ending(), killed_by(SIGSEGV));
  const std::string faulting = marker(3) + "faulting";
  // qemu-user reports the death of the program it runs on the terminal
  // itself, right behind what the program wrote.
  if (kAnykeyEmulator[0] != '\0') {
    EXPECT_EQ(row_text(3).substr(0, faulting.size()), faulting);
  } else {
    EXPECT_EQ(row_text(3), faulting);
  }
  expect_terminal_restored();
}

}  // namespace
}  // namespace e2e
