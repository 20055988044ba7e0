#include <gtest/gtest.h>

#include "key_record.h"

namespace {

using console::KeyRecord;
namespace key = console::virtual_key;
namespace control = console::control_key;

constexpr unsigned kCodePage850 = 850;
constexpr char16_t kSmallEAcute = 0x00E9;
constexpr char16_t kEuroSign = 0x20AC;
constexpr unsigned kAltGr = control::kRightAlt | control::kLeftCtrl;

// Code page 850 as far as the cases need it: ASCII, and e acute at 130.
int code_page_850(char16_t character, unsigned code_page) {
  EXPECT_EQ(code_page, kCodePage850);
  if (character < 0x80) return character;
  if (character == kSmallEAcute) return 130;
  return console::kNoSingleByte;
}

struct RecordCase {
  const char *name;
  KeyRecord record;
  unsigned code_page;
  int expected;
};

constexpr KeyRecord down(unsigned short virtual_key, char16_t character,
                         unsigned control_keys = 0) {
  return {true, virtual_key, character, control_keys};
}
constexpr KeyRecord up(unsigned short virtual_key, char16_t character, unsigned control_keys = 0) {
  return {false, virtual_key, character, control_keys};
}

TEST(WindowsKeyRecord, CodeOfEachKindOfRecord) {
  const int skip = console::kNotAKey;
  const unsigned utf8 = console::kUtf8CodePage;
  const RecordCase cases[] = {
      {"letter", down('A', u'a'), kCodePage850, 97},
      {"character beyond ASCII", down(0xBF, kSmallEAcute), kCodePage850, 130},
      {"character the code page lacks", down('E', kEuroSign, kAltGr), kCodePage850, 0},
      {"UTF-8: code point up to U+00FF", down(0xBF, kSmallEAcute), utf8, 0xE9},
      {"UTF-8: code point beyond U+00FF", down('E', kEuroSign, kAltGr), utf8, 0},
      {"UTF-8: half of a surrogate pair", down(0, 0xD83D), utf8, 0},
      {"key without a character", down(0x70 /* F1 */, 0), kCodePage850, 0},
      {"Escape without its character", down(key::kEscape, 0), kCodePage850, 27},
      {"Enter without its character", down(key::kEnter, 0), kCodePage850, 13},
      {"Tab without its character", down(key::kTab, 0), kCodePage850, 9},
      {"Backspace without its character", down(key::kBackspace, 0), kCodePage850, 8},
      {"Ctrl-C", down('C', 3, control::kLeftCtrl), kCodePage850, 3},
      {"Ctrl+Enter keeps its own character", down(key::kEnter, 10, control::kRightCtrl),
       kCodePage850, 10},
      {"release", up('A', u'a'), kCodePage850, skip},
      {"release of Escape", up(key::kEscape, 0x1B), kCodePage850, skip},
      {"Shift alone", down(key::kShift, 0, 0x10), kCodePage850, skip},
      {"right Alt alone", down(key::kRightAlt, 0, control::kRightAlt), kCodePage850, skip},
      {"Num Lock alone", down(key::kNumLock, 0), kCodePage850, skip},
      {"Windows key alone", down(key::kRightWindows, 0, control::kEnhancedKey), kCodePage850, skip},
      {"Alt+x", down('X', u'x', control::kLeftAlt), kCodePage850, 0},
      {"right Alt+x", down('X', u'x', control::kRightAlt), kCodePage850, 0},
      {"Alt+Escape", down(key::kEscape, 0, control::kLeftAlt), kCodePage850, 0},
      {"AltGr+Q", down('Q', u'@', kAltGr), kCodePage850, 64},
      {"Ctrl+Alt without a character", down('A', 0, control::kLeftAlt | control::kLeftCtrl),
       kCodePage850, 0},
      {"Alt+numpad digit", down(key::kNumpad0 + 2, 0, control::kLeftAlt), kCodePage850, skip},
      {"Alt+numpad digit without Num Lock", down(key::kInsert, 0, control::kLeftAlt), kCodePage850,
       skip},
      {"Alt+numpad 5 without Num Lock", down(key::kClear, 0, control::kLeftAlt), kCodePage850,
       skip},
      {"Alt+Insert off the keypad",
       down(key::kInsert, 0, control::kLeftAlt | control::kEnhancedKey), kCodePage850, 0},
      {"Alt released with the composed character", up(key::kAlt, kSmallEAcute), kCodePage850, 130},
      {"Alt released with nothing", up(key::kAlt, 0), kCodePage850, skip},
  };
  for (const RecordCase &c : cases) {
    EXPECT_EQ(console::key_code(c.record, c.code_page, code_page_850), c.expected) << c.name;
  }
}

}  // namespace
