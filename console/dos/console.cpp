// The console of the MS-DOS build. Characters go straight into the text
// memory of display page 0; the BIOS is asked only for the cursor, the
// attribute under it and for scrolling. Nothing goes through DOS output, so
// redirecting standard output leaves the screen as it is. The key read,
// getch, is in key.S.
#include "console.h"

#include <stdarg.h>

#include "attribute.h"
#include "bios.h"
#include "far_memory.h"
#include "format.h"

namespace {

using dos::word_of;

// The BIOS data area describes the current video mode.
constexpr unsigned short kBiosDataSegment = 0x40;
constexpr unsigned short kVideoModeOffset = 0x49;
constexpr unsigned short kColumnsOffset = 0x4A;
// EGA and later keep the last row's number here; older BIOSes leave zero.
constexpr unsigned short kLastRowOffset = 0x84;
constexpr unsigned char kLastRowWithoutEga = 24;

constexpr unsigned char kMonochromeMode = 7;
constexpr unsigned short kMonochromeTextSegment = 0xB000;
constexpr unsigned short kColourTextSegment = 0xB800;

constexpr unsigned char kPage = 0;

// int 10h functions (AH).
constexpr unsigned char kSetCursor = 0x02;
constexpr unsigned char kGetCursor = 0x03;
constexpr unsigned char kScrollUp = 0x06;
constexpr unsigned char kReadCell = 0x08;

// A cell's place on the screen, laid out as the BIOS gives and takes it in
// DX (DL column, DH row), so it moves as one word.
struct Cell {
  unsigned char column;
  unsigned char row;
};
static_assert(sizeof(Cell) == 2, "one register's worth");

// Fixed at start-up, before main runs.
struct Screen {
  unsigned short text_segment;
  unsigned char columns;
  Cell bottom_right;
};
Screen screen;
unsigned char attribute;

// Where the next character goes while a cprintf is under way.
Cell cursor;
int characters_written;

// Down one row; on the bottom row the screen moves up under the cursor
// instead, and the new bottom row is blank in the current attribute.
void line_feed() {
  if (cursor.row < screen.bottom_right.row) {
    ++cursor.row;
    return;
  }
  dos::registers.ax = word_of(kScrollUp, 1);
  dos::registers.bx = word_of(attribute, 0);
  dos::registers.cx = word_of(0, 0);
  dos::registers.dx = __builtin_bit_cast(unsigned short, screen.bottom_right);
  dos::call_video_bios();
}

void put_character(char character) {
  ++characters_written;
  if (character == '\r') {
    cursor.column = 0;
  } else if (character == '\n') {
    line_feed();
  } else {
    const unsigned cell = cursor.row * screen.columns + cursor.column;
    dos::far_write_word(screen.text_segment, cell * 2,
                        word_of(attribute, static_cast<unsigned char>(character)));
    if (++cursor.column == screen.columns) {
      cursor.column = 0;
      line_feed();
    }
  }
}

}  // namespace

// Called by the start-up stub before main: the console starts in the
// attribute found under the cursor and owns the whole screen.
extern "C" void console_start() {
  const unsigned char mode = dos::far_read_byte<kVideoModeOffset>(kBiosDataSegment);
  screen.text_segment = mode == kMonochromeMode ? kMonochromeTextSegment : kColourTextSegment;
  screen.columns = dos::far_read_byte<kColumnsOffset>(kBiosDataSegment);
  screen.bottom_right.column = static_cast<unsigned char>(screen.columns - 1);
  const unsigned char last_row = dos::far_read_byte<kLastRowOffset>(kBiosDataSegment);
  screen.bottom_right.row = last_row != 0 ? last_row : kLastRowWithoutEga;

  dos::registers.ax = word_of(kReadCell, 0);
  dos::registers.bx = word_of(kPage, 0);
  dos::call_video_bios();
  attribute = static_cast<unsigned char>(dos::high_of(dos::registers.ax) & ~console::kBlinkBit);
}

extern "C" void textcolor(int colour) { attribute = console::with_foreground(attribute, colour); }

// The directives it understands are format.h's.
extern "C" int cprintf(const char *format, ...) {
  dos::registers.ax = word_of(kGetCursor, 0);
  dos::registers.bx = word_of(kPage, 0);
  dos::call_video_bios();
  cursor.row = dos::high_of(dos::registers.dx);
  cursor.column = dos::low_of(dos::registers.dx);
  characters_written = 0;

  va_list arguments;
  va_start(arguments, format);
  console::format_text<put_character>(format, arguments);
  va_end(arguments);

  dos::registers.ax = word_of(kSetCursor, 0);
  dos::registers.bx = word_of(kPage, 0);
  dos::registers.dx = word_of(cursor.row, cursor.column);
  dos::call_video_bios();
  return characters_written;
}
