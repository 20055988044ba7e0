#include "sgr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string sgr_text(unsigned char attribute) {
  const console::Sgr sgr = console::sgr_for_attribute(attribute);
  return std::string(sgr.text, sgr.length);
}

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
    EXPECT_EQ(sgr_text(c.attribute), std::string("\x1b[22;23;24;27;28;29;25;") + c.code + "m")
        << "attribute " << int{c.attribute};
  }
}

TEST(Sgr, BackgroundIsLeftToTheTerminalAndBlinkIsShown) {
  EXPECT_EQ(sgr_text(0x49), sgr_text(0x09));
  EXPECT_EQ(sgr_text(0x79), sgr_text(0x09));
  EXPECT_EQ(sgr_text(0x89), "\x1b[22;23;24;27;28;29;5;94m");
}

}  // namespace
