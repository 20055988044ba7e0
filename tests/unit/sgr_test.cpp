#include "sgr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "linux_console_pen.h"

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
      {0x00, "30"}, {0x01, "34"}, {0x02, "32"}, {0x03, "36"}, {0x04, "31"}, {0x05, "35"},
      {0x06, "33"}, {0x07, "37"}, {0x08, "90"}, {0x09, "94"}, {0x0A, "92"}, {0x0B, "96"},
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

// The Linux console shows every attribute as the PC would, on the background
// found; the bright colours come out as bold there. After the put-back,
// text is plain again on that background: the default foreground, neither
// bold nor blinking. What was on before the console switched it off cannot
// come back, so a bold pen found ends plain too.
TEST(Sgr, LinuxConsoleShowsTheAttributeThenPlainTextAfterThePutBack) {
  const struct {
    const char *name;
    const char *pen;     // what the previous program left set
    std::uint8_t plain;  // plain text on its background
  } found[] = {
      {"defaults", "\x1b[0m", 0x07},
      {"light grey on blue", "\x1b[0;37;44m", 0x17},
      {"bold white on red", "\x1b[0;1;37;41m", 0x47},
      {"bright cyan on green", "\x1b[0;96;42m", 0x27},
      {"every rendition on black", "\x1b[0;1;3;4;5;7;37;40m", 0x07},
  };
  for (const auto &f : found) {
    for (int attribute = 0; attribute < 256; ++attribute) {
      const auto a = static_cast<unsigned char>(attribute);
      harness::LinuxConsolePen console;
      console.feed(f.pen);
      console.feed(sgr_text(a));
      EXPECT_EQ(int{console.attribute()}, (f.plain & 0x70) | (a & 0x8F))
          << f.name << ", attribute " << attribute;
      console.feed(console::kRenditionPutBack);
      EXPECT_EQ(int{console.attribute()}, f.plain) << f.name << ", attribute " << attribute;
    }
  }
}

}  // namespace
