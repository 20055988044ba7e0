// Standard streams other than the terminal: output redirected, input from
// a file or a pipe, no controlling terminal, input left non-blocking.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "anykey_on_terminal.h"

namespace e2e {
namespace {

using e2e::operator<<;  // the rows below print by their names

struct OutputCase {
  const char *name;
  Stream output;
};

class OutputRedirected : public AnykeyOnTerminal,
                         public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputRedirected, PromptStillOnTheTerminalAndNothingInTheStreams) {
  open();
  Launch launch;
  launch.output = GetParam().output;
  start(launch);
  ASSERT_TRUE(wait_for_key_read());
  press("a");
  EXPECT_EQ(ending(), exited('a'));
  expect_prompt_at(5);
  expect_terminal_restored();
  if (GetParam().output == Stream::kFile) {
    EXPECT_EQ(output_file_content(), "");
  }
}

const OutputCase kOutputCases[] = {
    {"ToAFile", Stream::kFile},
    {"Closed", Stream::kClosed},
};

INSTANTIATE_TEST_SUITE_P(StdoutAndStderr, OutputRedirected, ::testing::ValuesIn(kOutputCases),
                         ByName());

struct InputCase {
  const char *name;
  Stream input;
  std::string bytes;
  int code;
  std::string left;  // for whoever reads stdin next
};

const InputCase kInputCases[] = {
    {"FileFirstByte", Stream::kFile, "A rest", 'A', " rest"},
    {"PipeFirstByte", Stream::kPipe, "A rest", 'A', " rest"},
    {"EscapeSequenceNotDecoded", Stream::kFile, "\x1b[A", 27, "[A"},
    {"Utf8NotDecoded", Stream::kPipe, "\xc3\xa9", 0xc3, "\xa9"},
    {"EmptyFileIsEndOfInput", Stream::kFile, "", 4, ""},
    {"NullDeviceIsEndOfInput", Stream::kNullDevice, "", 4, ""},
    {"ClosedIsEndOfInput", Stream::kClosed, "", 4, ""},
};

class StdinNotATerminal : public AnykeyOnTerminal,
                          public ::testing::WithParamInterface<InputCase> {};

TEST_P(StdinNotATerminal, FirstByteIsTheKeyWithoutWaitingAndTheRestStays) {
  open();
  Launch launch;
  launch.input = GetParam().input;
  launch.input_bytes = GetParam().bytes;
  start(launch);
  EXPECT_EQ(ending(), exited(GetParam().code));
  expect_prompt_at(5);
  expect_terminal_restored();
  EXPECT_EQ(input_rest(), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(Inputs, StdinNotATerminal, ::testing::ValuesIn(kInputCases), ByName());

// cron, setsid: no /dev/tty to write to.
class NoControllingTerminal : public AnykeyOnTerminal,
                              public ::testing::WithParamInterface<InputCase> {};

TEST_P(NoControllingTerminal, PromptSkippedSilentlyAndFirstByteStillTheKey) {
  open();
  Launch launch;
  launch.input = GetParam().input;
  launch.input_bytes = GetParam().bytes;
  launch.output = Stream::kFile;
  launch.controlling_terminal = false;
  start(launch);
  EXPECT_EQ(ending(), exited(GetParam().code));
  EXPECT_EQ(output_file_content(), "");
  EXPECT_EQ(input_rest(), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(Inputs, NoControllingTerminal, ::testing::ValuesIn(kInputCases), ByName());

#if defined(__linux__)
// Standard input left non-blocking by an earlier program: still a wait in
// the kernel, and its flags (shared with that program) as they were.
TEST_F(AnykeyOnTerminal, NonBlockingTerminalStillWaitsAsleepForTheKey) {
  open();
  Launch launch;
  launch.nonblocking_input = true;
  start(launch);
  ASSERT_TRUE(wait_for_key_read());
  expect_asleep();
  press("a");
  EXPECT_EQ(ending(), exited('a'));
  expect_terminal_restored();
  EXPECT_NE(input_flags() & O_NONBLOCK, 0);
}

TEST_F(AnykeyOnTerminal, NonBlockingPipeStillWaitsAsleepForItsFirstByte) {
  open();
  Launch launch;
  launch.input = Stream::kLivePipe;
  launch.nonblocking_input = true;
  start(launch);
  ASSERT_TRUE(wait_until([&] { return screen_contains(kPromptEnd); }));
  expect_asleep();
  write_input("kx");
  EXPECT_EQ(ending(), exited('k'));
  EXPECT_NE(input_flags() & O_NONBLOCK, 0);
  EXPECT_EQ(input_rest(), "x");
}
#endif

}  // namespace
}  // namespace e2e
