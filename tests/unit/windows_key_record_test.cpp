#include <gtest/gtest.h>

#include <vector>

#include "key_record.h"

namespace {

using console::KeyRecord;
namespace key = console::virtual_key;
namespace control = console::control_key;

constexpr unsigned kCodePage850 = 850;
constexpr unsigned kCodePage1252 = 1252;
constexpr char16_t kSmallEAcute = 0x00E9;
constexpr char16_t kSmallACircumflex = 0x00E2;
constexpr char16_t kSmallECircumflex = 0x00EA;
constexpr char16_t kSmallADiaeresis = 0x00E4;
constexpr char16_t kCapitalOmega = 0x03A9;
constexpr char16_t kEuroSign = 0x20AC;
constexpr char16_t kHiraganaA = 0x3042;
// U+1F600 in UTF-16.
constexpr char16_t kHighHalf = 0xD83D;
constexpr char16_t kLowHalf = 0xDE00;
constexpr unsigned kAltGr = control::kRightAlt | control::kLeftCtrl;
constexpr unsigned kShiftPressed = 0x0010;
// Virtual keys as a German, US-International and Czech layout use them.
constexpr unsigned short kCircumflexKey = 0xDC;  // VK_OEM_5: dead ^ (German)
constexpr unsigned short kSemicolonKey = key::kOem1;
constexpr unsigned short kPacket = 0xE7;  // a character that no key typed

// Code pages 850 and 1252 as far as the cases need them: ASCII, and a few
// letters beyond it.
struct CodePageEntry {
  unsigned code_page;
  char16_t character;
  int byte;
};
constexpr CodePageEntry kCodePages[] = {
    {kCodePage850, kSmallEAcute, 130},       {kCodePage850, kSmallACircumflex, 131},
    {kCodePage850, kSmallECircumflex, 136},  {kCodePage850, kSmallADiaeresis, 132},
    {kCodePage1252, kSmallEAcute, 233},      {kCodePage1252, kSmallACircumflex, 226},
    {kCodePage1252, kSmallECircumflex, 234}, {kCodePage1252, kSmallADiaeresis, 228},
    {kCodePage1252, kEuroSign, 128},
};

int single_byte(char16_t character, unsigned code_page) {
  EXPECT_TRUE(code_page == kCodePage850 || code_page == kCodePage1252) << code_page;
  if (character < 0x80) return character;
  for (const CodePageEntry &entry : kCodePages) {
    if (entry.code_page == code_page && entry.character == character) return entry.byte;
  }
  return console::kNoSingleByte;
}

// Records in the order the console queues them; the reader must answer with
// `expected` at the last one and with kNotAKey before it (kNotAKey as
// `expected`: no record of them is a key press).
struct SequenceCase {
  const char *name;
  std::vector<KeyRecord> records;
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

void expect_cases(const std::vector<SequenceCase> &cases) {
  for (const SequenceCase &c : cases) {
    console::KeyReader reader(c.code_page, single_byte);
    for (size_t index = 0; index < c.records.size(); ++index) {
      const bool last = index + 1 == c.records.size();
      EXPECT_EQ(reader.read(c.records[index]), last ? c.expected : console::kNotAKey)
          << c.name << ", record " << index;
    }
  }
}

const int skip = console::kNotAKey;
const unsigned utf8 = console::kUtf8CodePage;

TEST(WindowsKeyRecord, CodeOfEachKindOfRecord) {
  expect_cases({
      {"letter", {down('A', u'a')}, kCodePage850, 97},
      {"character beyond ASCII", {down(0xBF, kSmallEAcute)}, kCodePage850, 130},
      {"character the code page lacks", {down('E', kEuroSign, kAltGr)}, kCodePage850, 0},
      {"UTF-8: code point up to U+00FF", {down(0xBF, kSmallEAcute)}, utf8, 0xE9},
      {"UTF-8: code point beyond U+00FF", {down('E', kEuroSign, kAltGr)}, utf8, 0},
      {"key without a character", {down(0x70 /* F1 */, 0)}, kCodePage850, 0},
      {"Escape without its character", {down(key::kEscape, 0)}, kCodePage850, 27},
      {"Enter without its character", {down(key::kEnter, 0)}, kCodePage850, 13},
      {"Tab without its character", {down(key::kTab, 0)}, kCodePage850, 9},
      {"Backspace without its character", {down(key::kBackspace, 0)}, kCodePage850, 8},
      {"Ctrl-C", {down('C', 3, control::kLeftCtrl)}, kCodePage850, 3},
      {"Ctrl+Enter keeps its own character",
       {down(key::kEnter, 10, control::kRightCtrl)},
       kCodePage850,
       10},
      {"release", {up('A', u'a')}, kCodePage850, skip},
      {"release of Escape", {up(key::kEscape, 0x1B)}, kCodePage850, skip},
      {"Shift alone", {down(key::kShift, 0, 0x10)}, kCodePage850, skip},
      {"right Alt alone", {down(key::kRightAlt, 0, control::kRightAlt)}, kCodePage850, skip},
      {"Num Lock alone", {down(key::kNumLock, 0)}, kCodePage850, skip},
      {"Windows key alone",
       {down(key::kRightWindows, 0, control::kEnhancedKey)},
       kCodePage850,
       skip},
      {"Alt+x", {down('X', u'x', control::kLeftAlt)}, kCodePage850, 0},
      {"right Alt+x", {down('X', u'x', control::kRightAlt)}, kCodePage850, 0},
      {"Alt+Escape", {down(key::kEscape, 0, control::kLeftAlt)}, kCodePage850, 0},
      {"AltGr+Q", {down('Q', u'@', kAltGr)}, kCodePage850, 64},
      {"Ctrl+Alt without a character",
       {down('A', 0, control::kLeftAlt | control::kLeftCtrl)},
       kCodePage850,
       0},
      {"Alt+numpad digit", {down(key::kNumpad0 + 2, 0, control::kLeftAlt)}, kCodePage850, skip},
      {"Alt+numpad digit without Num Lock",
       {down(key::kInsert, 0, control::kLeftAlt)},
       kCodePage850,
       skip},
      {"Alt+numpad 5 without Num Lock",
       {down(key::kClear, 0, control::kLeftAlt)},
       kCodePage850,
       skip},
      {"Alt+Insert off the keypad",
       {down(key::kInsert, 0, control::kLeftAlt | control::kEnhancedKey)},
       kCodePage850,
       0},
      {"Alt released with the composed character",
       {up(key::kAlt, kSmallEAcute)},
       kCodePage850,
       130},
      {"Alt released with nothing", {up(key::kAlt, 0)}, kCodePage850, skip},
  });
}

// A dead key types nothing and the next key brings the composed character;
// a typing key without a character answers only with Ctrl or Alt.
TEST(WindowsKeyRecord, DeadKeyWaitsForTheComposedCharacter) {
  expect_cases({
      {"dead key alone", {down(kCircumflexKey, 0)}, kCodePage850, skip},
      {"dead key then a: a circumflex in 850",
       {down(kCircumflexKey, 0), up(kCircumflexKey, 0), down('A', kSmallACircumflex)},
       kCodePage850,
       131},
      {"dead key then a: a circumflex in 1252",
       {down(kCircumflexKey, 0), up(kCircumflexKey, 0), down('A', kSmallACircumflex)},
       kCodePage1252,
       226},
      {"dead key then a: a circumflex in UTF-8",
       {down(kCircumflexKey, 0), down('A', kSmallACircumflex)},
       utf8,
       0xE2},
      {"dead key on Shift (US-International Shift+6) then e",
       {down(key::kShift, 0, kShiftPressed), down('6', 0, kShiftPressed), up('6', 0),
        up(key::kShift, 0), down('E', kSmallECircumflex)},
       kCodePage850,
       136},
      {"dead key on AltGr (Czech AltGr+3) then e",
       {down('3', 0, kAltGr), up('3', 0), down('E', kSmallECircumflex)},
       kCodePage1252,
       234},
      {"dead key then a letter it does not compose with",
       {down(kCircumflexKey, 0), down('X', u'^')},
       kCodePage850,
       94},
      {"dead key on a letter key", {down('Q', 0)}, kCodePage850, skip},
      {"Ctrl+digit without a character", {down('2', 0, control::kLeftCtrl)}, kCodePage850, 0},
      {"Ctrl+punctuation without a character",
       {down(kSemicolonKey, 0, control::kRightCtrl)},
       kCodePage850,
       0},
      {"Alt+dead key", {down(kCircumflexKey, 0, control::kLeftAlt)}, kCodePage850, 0},
      {"right Ctrl with right Alt is no AltGr",
       {down('A', 0, control::kRightAlt | control::kRightCtrl)},
       kCodePage850,
       0},
      {"AltGr with left Alt too is no AltGr",
       {down('A', 0, kAltGr | control::kLeftAlt)},
       kCodePage850,
       0},
      {"Space without a character is a key", {down(0x20, 0)}, kCodePage850, 0},
  });
}

// Wine under X reports AltGr as a key of its own, with a virtual-key code it
// had left over, and then the shifted key's character without modifier
// flags; these are its records as measured. Windows sends AltGr as left Ctrl
// with right Alt, and the other codes wine hands out are real keys there.
TEST(WindowsKeyRecord, AltGrUnderWineWaitsForItsCharacter) {
  // The code of the right Alt key under wine, by X layout.
  constexpr unsigned short kWineAltGr = 0xE4;  // German, French, Polish, Spanish ...
  constexpr unsigned short kWineAltGrUsInternational = 0xE3;
  constexpr unsigned short kWineAltGrHungarian = 0xE6;  // Brazilian too
  // ISO_Level3_Shift on a key of its own, the one xdotool presses for it.
  constexpr unsigned short kWineLevel3KeyHungarian = 0xE1;
  constexpr unsigned short kDiaeresisKey = 0xBD;  // wine's code for the German u-umlaut key
  constexpr unsigned short kNoName = 0xFC;        // what wine sends a composed character as
  constexpr unsigned kNumLockOn = 0x0020;
  expect_cases({
      {"German AltGr+Q", {down(kWineAltGr, 0), down('Q', u'@')}, kCodePage850, 64},
      {"French AltGr+E in 1252", {down(kWineAltGr, 0), down('E', kEuroSign)}, kCodePage1252, 128},
      {"French AltGr+E in 850", {down(kWineAltGr, 0), down('E', kEuroSign)}, kCodePage850, 0},
      {"US-International AltGr+E",
       {down(kWineAltGrUsInternational, 0), down('E', kSmallEAcute)},
       kCodePage850,
       130},
      {"Hungarian AltGr+Q", {down(kWineAltGrHungarian, 0), down('Q', u'\\')}, kCodePage850, 92},
      {"Hungarian ISO_Level3_Shift key+Q",
       {down(kWineLevel3KeyHungarian, 0), down('Q', u'\\')},
       kCodePage850,
       92},
      {"Shift+AltGr+Q (German)",
       {down(key::kShift, 0, kShiftPressed), down(kWineAltGr, 0, kShiftPressed),
        down('Q', kCapitalOmega, kShiftPressed)},
       utf8,
       0},
      {"AltGr+Q with Num Lock on",
       {down(key::kNumLock, 0, kNumLockOn | control::kEnhancedKey),
        up(key::kNumLock, 0, kNumLockOn | control::kEnhancedKey), down(kWineAltGr, 0, kNumLockOn),
        down('Q', u'@', kNumLockOn)},
       kCodePage850,
       64},
      {"AltGr pressed and released alone, then a",
       {down(kWineAltGr, 0), up(kWineAltGr, 0), down('A', u'a')},
       kCodePage850,
       97},
      {"dead key on AltGr, then a (German AltGr+u-umlaut key)",
       {down(kWineAltGr, 0), up(kDiaeresisKey, 0), up(kWineAltGr, 0),
        down(kNoName, kSmallADiaeresis)},
       kCodePage850,
       132},
      {"AltGr alone", {down(kWineAltGr, 0)}, kCodePage850, skip},
      // Windows.
      {"a key of one of these codes that a layout gives a character",
       {down(kWineAltGr, u'0')},
       kCodePage850,
       48},
      {"the Japanese keyboard's Hankaku (VK_OEM_AUTO)", {down(0xF3, 0)}, kCodePage850, 0},
      {"the Japanese keyboard's Hiragana (VK_OEM_COPY)", {down(0xF2, 0)}, kCodePage850, 0},
      {"Windows AltGr+Q",
       {down(key::kControl, 0, control::kLeftCtrl),
        down(key::kAlt, 0, kAltGr | control::kEnhancedKey), down('Q', u'@', kAltGr)},
       kCodePage850,
       64},
  });
}

// A character beyond U+FFFF is read whole, in either form the console uses.
TEST(WindowsKeyRecord, SurrogatePairIsOneKey) {
  expect_cases({
      {"two packet key-downs", {down(kPacket, kHighHalf), down(kPacket, kLowHalf)}, utf8, 0},
      {"two packet keys with their releases",
       {down(kPacket, kHighHalf), up(kPacket, kHighHalf), down(kPacket, kLowHalf)},
       kCodePage850,
       0},
      {"emoji panel: virtual key 0",
       {down(0, kHighHalf), up(0, kHighHalf), down(0, kLowHalf)},
       kCodePage1252,
       0},
      {"two releases of Alt",
       {down(key::kAlt, 0, control::kLeftAlt), up(key::kAlt, kHighHalf),
        down(key::kAlt, 0, control::kLeftAlt), up(key::kAlt, kLowHalf)},
       utf8,
       0},
      {"high half alone waits for the low half", {down(0, kHighHalf)}, utf8, skip},
      {"lone high half, then a letter", {down(0, kHighHalf), down('A', u'a')}, kCodePage850, 97},
      {"lone high half, then F1", {down(0, kHighHalf), down(0x70, 0)}, kCodePage850, 0},
      {"two high halves, then a low half",
       {down(0, kHighHalf), down(0, kHighHalf), down(0, kLowHalf)},
       utf8,
       0},
      {"low half alone", {down(0, kLowHalf)}, utf8, skip},
  });
}

// An input method's keys are skipped; what it composes answers.
TEST(WindowsKeyRecord, InputMethodKeysAreSkipped) {
  expect_cases({
      {"process key", {down(key::kProcessKey, 0)}, kCodePage850, skip},
      {"process key with Alt", {down(key::kProcessKey, 0, control::kLeftAlt)}, kCodePage850, skip},
      {"process keys, then the composed character",
       {down(key::kProcessKey, 0), up(key::kProcessKey, 0), down(key::kProcessKey, 0),
        down(kPacket, kSmallEAcute)},
       kCodePage1252,
       233},
      {"composed character the code page lacks",
       {down(key::kProcessKey, 0), down(kPacket, kHiraganaA)},
       kCodePage850,
       0},
      {"process key carrying a character", {down(key::kProcessKey, u'k')}, kCodePage850, 107},
  });
}

}  // namespace
