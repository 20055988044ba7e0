// The escape codes (ECMA-48 SGR) that show a PC text attribute on a
// terminal. Pure: strings in, strings out.
#ifndef ANYKEY_CONSOLE_POSIX_SGR_H
#define ANYKEY_CONSOLE_POSIX_SGR_H

#include <cstddef>

namespace console {

// Turns off what sgr_for_attribute turns on, so that later text looks as
// it would have without the console: the terminal's default foreground
// (39), and normal intensity (22), which the Linux console and others that
// show the bright colours 90-97 as bold have turned on with the colour;
// blink (25) too. The background, and the renditions the console switched
// off, stay as they are: nothing can tell what they were before.
constexpr char kRenditionPutBack[] = "\x1b[22;25;39m";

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
