// How the Linux kernel's text console reads SGR, where libvterm reads it
// differently, so that a test can see what a program leaves on there. From
// drivers/tty/vt/vt.c (csi_m, default_attr) and vgacon.c's build_attr, for
// a colour VGA text screen in its default palette.
//
// The console shows the bright foregrounds 90-97 as the normal colour with
// bold on, and bold as the colour's intensity bit: after ESC [ 94 m and
// ESC [ 39 m text is bold white (0x0F), where libvterm has only a default
// foreground. The pen is followed through everything written; the cells
// are not: printed() keeps each printable character with the attribute it
// was written in.
#ifndef ANYKEY_TESTS_POSIX_HARNESS_LINUX_CONSOLE_PEN_H
#define ANYKEY_TESTS_POSIX_HARNESS_LINUX_CONSOLE_PEN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace harness {

class LinuxConsolePen {
 public:
  struct Glyph {
    char character;  // '?' beyond ASCII
    std::uint8_t attribute;
  };

  // Light grey on black, the console's default colour (vc_def_color).
  static constexpr std::uint8_t kDefaultColour = 0x07;

  void feed(const std::string &bytes) {
    for (const char byte : bytes) feed_byte(static_cast<std::uint8_t>(byte));
  }

  // The VGA attribute byte text written now gets.
  std::uint8_t attribute() const {
    std::uint8_t a = colour_;
    if (italic_) {
      a = static_cast<std::uint8_t>((a & 0xF0) | kItalicColour);
    } else if (underline_) {
      a = static_cast<std::uint8_t>((a & 0xF0) | kUnderlineColour);
    } else if (intensity_ == Intensity::kHalf) {
      a = static_cast<std::uint8_t>((a & 0xF0) | kHalfBrightColour);
    }
    if (reverse_) a = static_cast<std::uint8_t>((a & 0x88) | (((a >> 4) | (a << 4)) & 0x77));
    if (blink_) a ^= 0x80;
    if (intensity_ == Intensity::kBold) a ^= 0x08;
    return a;
  }

  // The attribute of plain text on the background now set: the default
  // foreground, no rendition.
  std::uint8_t plain_attribute() const {
    return static_cast<std::uint8_t>((colour_ & 0xF0) | (kDefaultColour & 0x0F));
  }

  const std::vector<Glyph> &printed() const { return printed_; }
  void forget_printed() { printed_.clear(); }

 private:
  enum class State { kText, kEscape, kControlSequence };
  enum class Intensity { kHalf, kNormal, kBold };

  // vt.c's defaults: underline cyan, italic green, half bright dark grey.
  static constexpr std::uint8_t kUnderlineColour = 0x03;
  static constexpr std::uint8_t kItalicColour = 0x02;
  static constexpr std::uint8_t kHalfBrightColour = 0x08;

  // ANSI colour numbers to VGA ones (vt.c's color_table): red and blue
  // change places.
  static constexpr std::uint8_t kVgaColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

  void feed_byte(std::uint8_t byte) {
    switch (state_) {
      case State::kText:
        if (byte == 0x1B) {
          state_ = State::kEscape;
        } else if (byte >= 0x20 && byte != 0x7F && (byte & 0xC0) != 0x80) {
          printed_.push_back({byte < 0x80 ? static_cast<char>(byte) : '?', attribute()});
        }
        return;
      case State::kEscape:
        state_ = byte == '[' ? State::kControlSequence : State::kText;
        parameters_.assign(1, 0);
        private_ = false;
        return;
      case State::kControlSequence:
        if (byte >= '0' && byte <= '9') {
          parameters_.back() = parameters_.back() * 10 + (byte - '0');
        } else if (byte == ';') {
          parameters_.push_back(0);
        } else if (byte >= 0x3A && byte <= 0x3F) {
          private_ = true;  // ':' and the private markers: not an SGR this reads
        } else if (byte >= 0x40 && byte <= 0x7E) {
          if (byte == 'm' && !private_) select_graphic_rendition();
          state_ = State::kText;
        }
        return;
    }
  }

  void select_graphic_rendition() {
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
      const int p = parameters_[i];
      if (p == 0) {
        intensity_ = Intensity::kNormal;
        italic_ = underline_ = reverse_ = blink_ = false;
        colour_ = kDefaultColour;
      } else if (p == 1) {
        intensity_ = Intensity::kBold;
      } else if (p == 2) {
        intensity_ = Intensity::kHalf;
      } else if (p == 3) {
        italic_ = true;
      } else if (p == 4 || p == 21) {
        underline_ = true;
      } else if (p == 5) {
        blink_ = true;
      } else if (p == 7) {
        reverse_ = true;
      } else if (p == 22) {
        intensity_ = Intensity::kNormal;
      } else if (p == 23) {
        italic_ = false;
      } else if (p == 24) {
        underline_ = false;
      } else if (p == 25) {
        blink_ = false;
      } else if (p == 27) {
        reverse_ = false;
      } else if (p == 38 || p == 48) {
        // 256 or direct colours: their arguments are skipped, not read.
        if (i + 1 < parameters_.size()) i += parameters_[i + 1] == 5 ? 2 : 4;
      } else if (p == 39) {
        colour_ = static_cast<std::uint8_t>((colour_ & 0xF0) | (kDefaultColour & 0x0F));
      } else if (p == 49) {
        colour_ = static_cast<std::uint8_t>((colour_ & 0x0F) | (kDefaultColour & 0xF0));
      } else if (p >= 30 && p <= 37) {
        colour_ = static_cast<std::uint8_t>((colour_ & 0xF0) | kVgaColour[p - 30]);
      } else if (p >= 90 && p <= 97) {
        intensity_ = Intensity::kBold;
        colour_ = static_cast<std::uint8_t>((colour_ & 0xF0) | kVgaColour[p - 90]);
      } else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107)) {
        colour_ = static_cast<std::uint8_t>((colour_ & 0x0F) | kVgaColour[p % 10] << 4);
      }
    }
  }

  State state_ = State::kText;
  std::vector<int> parameters_;
  bool private_ = false;
  std::uint8_t colour_ = kDefaultColour;
  Intensity intensity_ = Intensity::kNormal;
  bool italic_ = false;
  bool underline_ = false;
  bool reverse_ = false;
  bool blink_ = false;
  std::vector<Glyph> printed_;
};

}  // namespace harness

#endif
