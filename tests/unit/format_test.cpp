#include "format.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

std::string g_written;

void append(char character) { g_written += character; }

// What cprintf would write for this format and these arguments.
std::string formatted(const char *format, ...) {
  g_written.clear();
  va_list arguments;
  va_start(arguments, format);
  console::format_text<append>(format, arguments);
  va_end(arguments);
  return g_written;
}

struct FormatCase {
  const char *name;
  std::string written;
  std::string expected;
};

TEST(Format, DirectivesAndTheTextAroundThem) {
  const FormatCase cases[] = {
      {"plain text", formatted("\r\n   Press any key"), "\r\n   Press any key"},
      {"empty format", formatted(""), ""},
      {"decimal", formatted("%d|%d|%d", 0, 42, -42), "0|42|-42"},
      {"extremes of int", formatted("%d %d", INT_MAX, INT_MIN), "2147483647 -2147483648"},
      {"unsigned", formatted("%u %u", 0u, UINT_MAX), "0 4294967295"},
      {"hexadecimal in lower case", formatted("%x %x %x", 0u, 0xBEEFu, UINT_MAX),
       "0 beef ffffffff"},
      {"character and string", formatted("[%c%s%s]", 'Z', "ok", ""), "[Zok]"},
      {"percent sign", formatted("100%%"), "100%"},
      {"unknown directive kept as it stands", formatted("%q%5d", 7), "%q%5d"},
      {"lone percent sign at the end", formatted("50%"), "50%"},
      {"arguments consumed in order", formatted("%s=%d, %c", "key", 27, '!'), "key=27, !"},
  };
  for (const FormatCase &c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
}

}  // namespace
