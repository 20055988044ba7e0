// The screen side of the console on a POSIX terminal: textcolor and
// cprintf.
//
// Output goes to the controlling terminal (/dev/tty), never to standard
// output or standard error, one write per cprintf so the cursor moves once
// per call. The colour it changes is put back when the program ends or
// stops (restore_setup, signal_restore).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "attribute.h"
#include "column.h"
#include "console.h"
#include "restore_setup.h"
#include "sgr.h"
#include "signal_restore.h"

namespace {

constexpr char kTerminalPath[] = "/dev/tty";

// A terminal cannot report the colours of the cell under its cursor. Its
// current colours are the ones the program found, so the console starts from
// the PC's plain light grey on black and emits only what changes from there.
constexpr unsigned char kInheritedAttribute = 0x07;

// Finishes a line that filled the last column, as a PC would have at once.
constexpr char kMarginFixUp[] = "\r\n";

// Room for the prompt's writes without allocating; longer text is allocated.
constexpr std::size_t kSmallBufferSize = 256;

unsigned char g_attribute = kInheritedAttribute;
unsigned char g_written_attribute = kInheritedAttribute;
int g_column = console::kColumnUnknown;

// A stop puts the terminal's colour back, so what it shows is the
// inherited attribute again until a write changes it.
unsigned char shown_attribute() {
  return console::colour_changed() ? g_written_attribute : kInheritedAttribute;
}

// Done once, before the first operation takes effect.
void set_up_screen() {
  static bool set_up = false;
  if (set_up) return;
  set_up = true;
  console::install_restore_handlers();
  // No controlling terminal (cron, setsid): the prompt is skipped and the
  // key is still read. Not blocking, so that a signal's handler gives up
  // on a terminal that takes no output rather than wait for it
  // (restore_colour); the open file description is this program's own,
  // so no other process sees the flag.
  int fd = open(kTerminalPath, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  // With a standard stream closed, the terminal would take its number and
  // pass for standard input (or output) from then on; keep it clear of them.
  if (fd >= 0 && fd <= STDERR_FILENO) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    fd = moved;
  }
  console::set_screen_fd(fd);
}

int screen_width() {
  winsize size;
  if (ioctl(console::screen_fd(), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace

extern "C" {

void textcolor(int colour) {
  set_up_screen();
  g_attribute = console::with_foreground(g_attribute, colour);
}

int cprintf(const char *format, ...) {
  set_up_screen();
  const int fd = console::screen_fd();
  if (fd < 0) return -1;

  va_list arguments;
  va_start(arguments, format);
  va_list measuring;
  va_copy(measuring, arguments);
  const int formatted = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (formatted < 0) {
    va_end(arguments);
    return -1;
  }
  const auto text_length = static_cast<std::size_t>(formatted);

  // Colour, text and any margin fix-up go out in one write.
  const bool colour_changes = g_attribute != shown_attribute();
  const console::Sgr sgr = console::sgr_for_attribute(g_attribute);
  const std::size_t colour_length = colour_changes ? sgr.length : 0;
  const std::size_t capacity = colour_length + text_length + sizeof kMarginFixUp;
  char small_buffer[kSmallBufferSize];
  char *buffer =
      capacity <= sizeof small_buffer ? small_buffer : static_cast<char *>(std::malloc(capacity));
  if (buffer == nullptr) {
    va_end(arguments);
    return -1;
  }
  std::memcpy(buffer, sgr.text, colour_length);
  char *text = buffer + colour_length;
  std::vsnprintf(text, text_length + 1, format, arguments);
  va_end(arguments);

  std::size_t length = colour_length + text_length;
  const console::ColumnAfterWrite after =
      console::column_after_write(g_column, screen_width(), text, text_length);
  g_column = after.column;
  if (after.wrapped_at_end) {
    std::memcpy(buffer + length, kMarginFixUp, sizeof kMarginFixUp - 1);
    length += sizeof kMarginFixUp - 1;
  }

  if (colour_changes) console::begin_colour_write();
  const bool written = console::write_terminal(fd, buffer, length);
  if (colour_changes) console::end_colour_write();
  if (buffer != small_buffer) std::free(buffer);
  if (!written) return -1;
  g_written_attribute = g_attribute;
  return formatted;
}

}  // extern "C"
