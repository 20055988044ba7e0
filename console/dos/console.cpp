// The console of the MS-DOS build. Characters go straight into the text
// memory of display page 0; the BIOS is asked only for the cursor, the
// attribute under it and for scrolling. Nothing goes through DOS output, so
// redirecting standard output leaves the screen as it is.
#include <stdarg.h>

#include "attribute.h"
#include "bios.h"
#include "console.h"
#include "far_memory.h"
#include "format.h"

namespace {

using dos::word_of;

// The BIOS data area describes the current video mode.
constexpr unsigned short kBiosDataSegment = 0x40;
constexpr unsigned kVideoModeOffset = 0x49;
constexpr unsigned kColumnsOffset = 0x4A;
// EGA and later keep the last row's number here; older BIOSes leave zero.
constexpr unsigned kLastRowOffset = 0x84;
constexpr unsigned char kRowsWithoutEga = 25;

constexpr unsigned char kMonochromeMode = 7;
constexpr unsigned short kMonochromeTextSegment = 0xB000;
constexpr unsigned short kColourTextSegment = 0xB800;

constexpr unsigned char kPage = 0;

// int 10h functions (AH).
constexpr unsigned char kSetCursor = 0x02;
constexpr unsigned char kGetCursor = 0x03;
constexpr unsigned char kScrollUp = 0x06;
constexpr unsigned char kReadCell = 0x08;

// int 21h functions (AH) and their sub-functions (AL).
constexpr unsigned char kReadKeyNoEchoNoBreak = 0x07;
constexpr unsigned char kIoctl = 0x44;
constexpr unsigned char kIoctlDeviceInfo = 0x00;
constexpr unsigned char kIoctlInputStatus = 0x06;
constexpr unsigned short kDeviceInfoIsDevice = 0x80;
constexpr unsigned char kInputStatusAtEnd = 0x00;
constexpr unsigned short kStandardInput = 0;

// What getch gives once redirected input has run out: Ctrl-Z, DOS's
// end-of-file key. DOS's own read would return garbage or hang there.
constexpr int kEndOfInputKey = 26;

// Fixed at start-up, before main runs.
struct Screen {
  unsigned short text_segment;
  unsigned char columns;
  unsigned char rows;
};
Screen screen;
unsigned char attribute;

// Where the next character goes while a cprintf is under way.
struct Cursor {
  unsigned char row;
  unsigned char column;
};
Cursor cursor;
int characters_written;

// Down one row; on the bottom row the screen moves up under the cursor
// instead, and the new bottom row is blank in the current attribute.
void line_feed() {
  if (cursor.row + 1 < screen.rows) {
    ++cursor.row;
    return;
  }
  dos::registers.ax = word_of(kScrollUp, 1);
  dos::registers.bx = word_of(attribute, 0);
  dos::registers.cx = word_of(0, 0);
  dos::registers.dx = word_of(screen.rows - 1u, screen.columns - 1u);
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
  const unsigned char mode = dos::far_read_byte(kBiosDataSegment, kVideoModeOffset);
  screen.text_segment = mode == kMonochromeMode ? kMonochromeTextSegment : kColourTextSegment;
  screen.columns = dos::far_read_byte(kBiosDataSegment, kColumnsOffset);
  const unsigned char last_row = dos::far_read_byte(kBiosDataSegment, kLastRowOffset);
  screen.rows = last_row != 0 ? static_cast<unsigned char>(last_row + 1) : kRowsWithoutEga;

  dos::registers.ax = word_of(kReadCell, 0);
  dos::registers.bx = word_of(kPage, 0);
  dos::call_video_bios();
  attribute = static_cast<unsigned char>(dos::high_of(dos::registers.ax) & ~console::kBlinkBit);
}

extern "C" void textcolor(int colour) {
  attribute = console::with_foreground(attribute, colour);
}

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

namespace {

// True when standard input is a file that has nothing left to read.
bool standard_input_exhausted() {
  dos::registers.ax = word_of(kIoctl, kIoctlDeviceInfo);
  dos::registers.bx = kStandardInput;
  dos::call_dos();
  if (dos::registers.carry || (dos::registers.dx & kDeviceInfoIsDevice) != 0) return false;

  dos::registers.ax = word_of(kIoctl, kIoctlInputStatus);
  dos::registers.bx = kStandardInput;
  dos::call_dos();
  return !dos::registers.carry && dos::low_of(dos::registers.ax) == kInputStatusAtEnd;
}

}  // namespace

// An extended key reads as 0; DOS keeps its scan code for the next read.
extern "C" int getch() {
  if (standard_input_exhausted()) return kEndOfInputKey;
  dos::registers.ax = word_of(kReadKeyNoEchoNoBreak, 0);
  dos::call_dos();
  return dos::low_of(dos::registers.ax);
}
