#include "emulated_screen.h"

#include <utility>

namespace harness {

EmulatedScreen::EmulatedScreen(int rows, int cols, Reply reply)
    : rows_(rows), cols_(cols), reply_(std::move(reply)), vterm_(vterm_new(rows, cols)) {
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, &EmulatedScreen::answer, this);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_reset(screen_, 1);
  state_ = vterm_obtain_state(vterm_);
}

EmulatedScreen::~EmulatedScreen() { vterm_free(vterm_); }

void EmulatedScreen::feed(const std::string &bytes) {
  vterm_input_write(vterm_, bytes.data(), bytes.size());
}

VTermScreenCell EmulatedScreen::cell(int row, int col) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
  return cell;
}

char EmulatedScreen::char_of(const VTermScreenCell &cell) {
  if (cell.chars[0] == 0) return ' ';
  return cell.chars[0] < 0x80 ? static_cast<char>(cell.chars[0]) : '?';
}

std::string EmulatedScreen::row_text(int row) const {
  std::string text;
  for (int col = 0; col < cols_; ++col) text += char_of(cell(row, col));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

bool EmulatedScreen::contains(const std::string &text) const {
  for (int row = 0; row < rows_; ++row) {
    if (row_text(row).find(text) != std::string::npos) return true;
  }
  return false;
}

VTermPos EmulatedScreen::cursor() const {
  VTermPos position{};
  vterm_state_get_cursorpos(state_, &position);
  return position;
}

VTermColor EmulatedScreen::pen(VTermAttr attribute) const {
  VTermValue value{};
  vterm_state_get_penattr(state_, attribute, &value);
  return value.color;
}

void EmulatedScreen::answer(const char *bytes, std::size_t length, void *user) {
  const auto *self = static_cast<EmulatedScreen *>(user);
  self->reply_(std::string(bytes, length));
}

}  // namespace harness
