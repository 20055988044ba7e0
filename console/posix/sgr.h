// The escape codes (ECMA-48 SGR) that show a PC text attribute on a
// terminal. Pure: strings in, strings out.
#ifndef ANYKEY_CONSOLE_POSIX_SGR_H
#define ANYKEY_CONSOLE_POSIX_SGR_H

#include <cstddef>

namespace console {

// Puts the terminal's default foreground back and leaves its background
// and everything else as they are.
constexpr char kDefaultForeground[] = "\x1b[39m";

// The ANSI colour number (0-7 normal, 8-15 bright) of a PC colour. The two
// palettes order red and blue the other way round.
int ansi_colour(int pc_colour);

// The SGR sequence that makes later text look like `attribute`: its
// foreground, its blink bit, and every other rendition a PC cell cannot show
// switched off. The background is left alone: the console never changes the
// background it found, and a terminal shows that one already.
struct Sgr {
  char text[32];
  std::size_t length;
};
Sgr sgr_for_attribute(unsigned char attribute);

}  // namespace console

#endif
