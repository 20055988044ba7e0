#include "sgr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// PC colours count blue as 1 and red as 4; ANSI the other way round.
TEST(Sgr, PcColoursMapToAnsiForegroundCodes) {
  const struct {
    unsigned char attribute;
    const char *code;
  } cases[] = {
      {0x00, "30"}, {0x01, "34"}, {0x02, "32"}, {0x03, "36"},
      {0x04, "31"}, {0x05, "35"}, {0x06, "33"}, {0x07, "37"},
      {0x08, "90"}, {0x09, "94"}, {0x0A, "92"}, {0x0B, "96"},
      {0x0C, "91"}, {0x0D, "95"}, {0x0E, "93"}, {0x0F, "97"},
  };
  for (const auto &c : cases) {
    const std::string sgr = console::sgr_for_attribute(c.attribute);
    EXPECT_EQ(sgr, std::string("\x1b[22;23;24;27;28;29;25;") + c.code + "m")
        << "attribute " << int{c.attribute};
  }
}

TEST(Sgr, BackgroundIsLeftToTheTerminalAndBlinkIsShown) {
  EXPECT_EQ(console::sgr_for_attribute(0x49), console::sgr_for_attribute(0x09));
  EXPECT_EQ(console::sgr_for_attribute(0x79), console::sgr_for_attribute(0x09));
  EXPECT_EQ(console::sgr_for_attribute(0x89), "\x1b[22;23;24;27;28;29;5;94m");
}

}  // namespace
