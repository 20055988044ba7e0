#include "column.h"

#include <gtest/gtest.h>

#include <string>

#include "prompt.h"

namespace {

struct ColumnCase {
  const char *name;
  int column;
  int width;
  std::string text;
  int expected_column;
  bool expected_wrap;
};

TEST(Column, FollowsTheCursorThroughWrites) {
  const int unknown = console::kColumnUnknown;
  const ColumnCase cases[] = {
      {"line breaks from anywhere", unknown, 80, "\r\n\r\n", 0, false},
      {"prompt on 80 columns", 0, 80, kPromptLine, 52, false},
      {"prompt on 40 columns", 0, 40, kPromptLine, 12, false},
      {"prompt on 52 columns ends at the margin", 0, 52, kPromptLine, 0, true},
      {"prompt on 26 columns ends at the margin", 0, 26, kPromptLine, 0, true},
      {"prompt on 13 columns ends at the margin", 0, 13, kPromptLine, 0, true},
      {"prompt on 53 columns", 0, 53, kPromptLine, 52, false},
      {"CR after the margin clears the wrap", 0, 4, "abcd\r", 0, false},
      {"LF keeps the column", 3, 80, "\n", 3, false},
      {"UTF-8 character counts once", 0, 2, "a\xc3\xa9", 0, true},
      {"unknown column stays unknown", unknown, 80, "abc", unknown, false},
      {"escape sequence loses the column", 0, 80, "\x1b[1m", unknown, false},
      {"unknown width loses the column", 0, 0, "abc", unknown, false},
  };
  for (const ColumnCase &c : cases) {
    const console::ColumnAfterWrite after =
        console::column_after_write(c.column, c.width, c.text.data(), c.text.size());
    EXPECT_EQ(after.column, c.expected_column) << c.name;
    EXPECT_EQ(after.wrapped_at_end, c.expected_wrap) << c.name;
  }
}

}  // namespace
