// Where the prompt lands, scrolling and wrapping, and its colour on the
// background found.
#include <gtest/gtest.h>

#include <string>

#include "anykey_on_terminal.h"

namespace e2e {
namespace {

using e2e::operator<<;  // the rows below print by their names

struct LayoutCase {
  const char *name;
  int rows;
  int cols;
  int start_row;    // the cursor's row when the program starts
  int prompt_row;   // where the prompt line begins
  int scrolled;     // rows the screen moved up
  VTermPos cursor;  // after the prompt
};

class PromptLayout : public AnykeyOnTerminal, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(PromptLayout, PromptAndCursorLandTwoRowsDownScrollingAndWrapping) {
  const LayoutCase &layout = GetParam();
  ScreenSetup setup;
  setup.rows = layout.rows;
  setup.cols = layout.cols;
  setup.cursor_row = layout.start_row;
  open(setup);
  start();
  ASSERT_TRUE(wait_for_key_read());
  press("a");
  ASSERT_EQ(ending(), exited('a'));

  expect_prompt_at(layout.prompt_row);
  EXPECT_EQ(cursor().row, layout.cursor.row);
  EXPECT_EQ(cursor().col, layout.cursor.col);

  // Outside the prompt: the marker that scrolled there, or a blank row that
  // scrolled in; every cell on the painted background.
  const int prompt_begin = layout.prompt_row * layout.cols;
  int cells_off_background = 0;
  for (int row = 0; row < layout.rows; ++row) {
    const int source = row + layout.scrolled;
    std::string expected(static_cast<std::size_t>(layout.cols), ' ');
    if (source < layout.rows) expected.replace(0, marker(source).size(), marker(source));
    for (int col = 0; col < layout.cols; ++col) {
      const int index = row * layout.cols + col - prompt_begin;
      if (index >= 0 && index < kPromptLength) {
        expected[static_cast<std::size_t>(col)] = kPromptLine[index];
      }
      const VTermColor background = cell(row, col).bg;
      if (!vterm_color_is_equal(&background, &painted_background_)) {
        ++cells_off_background;
      }
    }
    expected.erase(expected.find_last_not_of(' ') + 1);
    EXPECT_EQ(row_text(row), expected) << "row " << row;
  }
  EXPECT_EQ(cells_off_background, 0);
}

const LayoutCase kLayoutCases[] = {
    {"Row3Of80Columns", 25, 80, 3, 5, 0, {5, 52}},
    {"SecondLastRowScrollsByOne", 25, 80, 23, 24, 1, {24, 52}},
    {"BottomRowScrollsByTwo", 25, 80, 24, 24, 2, {24, 52}},
    {"Wraps40Columns", 25, 40, 3, 5, 0, {6, 12}},
    {"Wraps40ColumnsOnTheBottomRow", 25, 40, 24, 23, 3, {24, 12}},
    {"Fills52ColumnsExactly", 25, 52, 3, 5, 0, {6, 0}},
    {"Fills26ColumnsExactly", 25, 26, 3, 5, 0, {7, 0}},
    {"Fills13ColumnsExactly", 25, 13, 3, 5, 0, {9, 0}},
    {"Fills52ColumnsOnTheBottomRow", 25, 52, 24, 23, 3, {24, 0}},
};

INSTANTIATE_TEST_SUITE_P(Screens, PromptLayout, ::testing::ValuesIn(kLayoutCases), ByName());

// The README's first command, from the program on, as a newcomer runs it:
// what it prints after the key stands on a line of its own below the
// prompt and gives the program's status.
TEST_F(AnykeyOnTerminal, TheReadmesFirstCommandPrintsTheStatusOnALineOfItsOwn) {
  open();
  Launch launch;
  launch.command = {"/bin/sh", kReadmeFirstRun, kAnykey};
  start(launch);
  ASSERT_TRUE(wait_for_key_read());
  press("a");
  EXPECT_EQ(ending(), exited(0));
  expect_prompt_at(5);
  EXPECT_EQ(row_text(5), kPromptLine);
  EXPECT_EQ(row_text(6), "exit status: 97");
  EXPECT_EQ(cursor().row, 7);
  EXPECT_EQ(cursor().col, 0);
}

// --- colour ---

struct ColourCase {
  const char *name;
  const char *pen;  // what the previous program left set
};

class PromptColour : public AnykeyOnTerminal, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(PromptColour, BrightBlueOnTheBackgroundFoundThenDefaultForeground) {
  ScreenSetup setup;
  setup.pen = GetParam().pen;
  open(setup);
  start();
  ASSERT_TRUE(wait_for_key_read());
  press("a");
  ASSERT_EQ(ending(), exited('a'));
  expect_prompt_at(5);
  expect_terminal_restored();
}

const ColourCase kColourCases[] = {
    {"LightGreyOnBlack", "\x1b[0;37;40m"},
    {"LightGreyOnBlue", "\x1b[0;37;44m"},
    {"WhiteOnRed", "\x1b[0;97;41m"},
    {"BlinkingWithEveryOtherRendition", "\x1b[0;1;2;3;4;5;7;8;9;37;40m"},
    {"TerminalDefaults", "\x1b[0m"},
};

INSTANTIATE_TEST_SUITE_P(Pens, PromptColour, ::testing::ValuesIn(kColourCases), ByName());

}  // namespace
}  // namespace e2e
