// A terminal emulator's screen (libvterm) of a given size, fed with what a
// program writes: the cells, their colours, the cursor and the pen.
#ifndef ANYKEY_TESTS_POSIX_HARNESS_EMULATED_SCREEN_H
#define ANYKEY_TESTS_POSIX_HARNESS_EMULATED_SCREEN_H

#include <vterm.h>

#include <functional>
#include <string>

namespace harness {

class EmulatedScreen {
 public:
  // What the emulator answers to a query (a cursor position report, say):
  // terminal input, for whoever holds the terminal to pass on.
  using Reply = std::function<void(const std::string &bytes)>;

  // A reset screen of `rows` by `cols`, reading UTF-8.
  EmulatedScreen(int rows, int cols, Reply reply);
  EmulatedScreen(const EmulatedScreen &) = delete;
  EmulatedScreen &operator=(const EmulatedScreen &) = delete;
  ~EmulatedScreen();

  void feed(const std::string &bytes);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  VTermScreenCell cell(int row, int col) const;
  // A cell's character: ' ' when empty, '?' beyond ASCII.
  static char char_of(const VTermScreenCell &cell);
  // A row's characters, without the blanks at its end.
  std::string row_text(int row) const;
  bool contains(const std::string &text) const;
  VTermPos cursor() const;
  // The colour text written now would get.
  VTermColor pen(VTermAttr attribute) const;

 private:
  static void answer(const char *bytes, std::size_t length, void *user);

  int rows_;
  int cols_;
  Reply reply_;
  VTerm *vterm_;
  VTermScreen *screen_;
  VTermState *state_;
};

}  // namespace harness

#endif
