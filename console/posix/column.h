// Follows the cursor column through the text the console writes, so that a
// line ending exactly at the right margin can be finished the PC way.
//
// A PC moves the cursor to the next row as soon as a character lands in the
// last column. A VT-style terminal instead keeps the cursor on the last
// column with a wrap pending until the next character comes. Knowing the
// column lets the console add CR LF in just that case.
#ifndef ANYKEY_CONSOLE_POSIX_COLUMN_H
#define ANYKEY_CONSOLE_POSIX_COLUMN_H

#include <cstddef>

namespace console {

constexpr int kColumnUnknown = -1;

struct ColumnAfterWrite {
  int column;           // 0-based, PC counting, or kColumnUnknown
  bool wrapped_at_end;  // the last character filled the last column
};

// Where `text` leaves the cursor when written from `column` on a screen
// `width` columns wide. Printable characters advance; CR goes to column 0;
// LF and BEL leave the column; escape sequences and other controls make the
// column unknown, and so does an unknown width.
ColumnAfterWrite column_after_write(int column, int width, const char *text, std::size_t length);

}  // namespace console

#endif
