#include "attribute.h"

#include <gtest/gtest.h>

namespace {

struct ColourCase {
  unsigned char before;
  int colour;
  unsigned char after;
};

// The prompt's colour 9 on the attributes a screen may hold under the
// cursor, and colours outside 0-15, which must not reach the background.
TEST(Attribute, ForegroundKeepsBackgroundAndClearsBlink) {
  const ColourCase cases[] = {
      {0x07, 9, 0x09},  // light grey on black
      {0x17, 9, 0x19},  // light grey on blue
      {0x4F, 9, 0x49},  // white on red
      {0x87, 9, 0x09},  // blinking light grey on black
      {0xFF, 0, 0x70}, {0x70, 0x19, 0x79}, {0x00, -1, 0x0F},
  };
  for (const ColourCase &c : cases)
    EXPECT_EQ(console::with_foreground(c.before, c.colour), c.after)
        << "before 0x" << std::hex << int{c.before} << " colour " << std::dec << c.colour;
}

}  // namespace
