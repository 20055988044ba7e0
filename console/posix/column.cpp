#include "column.h"

namespace console {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kBell = '\a';

bool is_printable(unsigned char c) { return c >= 0x20 && c != 0x7F; }

// UTF-8 continuation bytes add nothing to the width of a character.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

ColumnAfterWrite column_after_write(int column, int width, const char *text, std::size_t length) {
  bool wrapped = false;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_continuation(c)) continue;
    wrapped = false;
    if (c == kCarriageReturn) {
      column = 0;
    } else if (c == kLineFeed || c == kBell) {
      // column unchanged
    } else if (!is_printable(c) || width <= 0) {
      column = kColumnUnknown;
    } else if (column != kColumnUnknown) {
      ++column;
      if (column >= width) {
        column = 0;
        wrapped = true;
      }
    }
  }
  return {column, wrapped};
}

}  // namespace console
