#include "key_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using console::KeyStatus;

const auto *bytes_of(const std::string &s) {
  return reinterpret_cast<const std::uint8_t *>(s.data());
}

using console::Within;

// One call of the decoder on bytes that have all arrived.
struct DecodeCase {
  const char *name;
  std::string input;
  bool interval_expired;
  KeyStatus status;
  int code;
  std::size_t consumed;
  Within next = Within::kKey;    // what the bytes after `consumed` belong to
  Within within = Within::kKey;  // what the input lies within
};

void check(const DecodeCase &c) {
  const console::KeyDecode d =
      console::decode_key(bytes_of(c.input), c.input.size(), c.interval_expired, c.within);
  EXPECT_EQ(d.status, c.status) << c.name;
  EXPECT_EQ(d.code, c.code) << c.name;
  EXPECT_EQ(d.consumed, c.consumed) << c.name;
  EXPECT_EQ(d.next, c.next) << c.name;
}

constexpr KeyStatus kKey = KeyStatus::kKey;
constexpr KeyStatus kMore = KeyStatus::kNeedMore;
constexpr KeyStatus kIgnored = KeyStatus::kIgnored;

TEST(KeyDecoder, SingleByteKeysAreTheirOwnCode) {
  const DecodeCase cases[] = {
      {"Enter", "\r", false, kKey, 13, 1},
      {"space", " ", false, kKey, 32, 1},
      {"a", "a", false, kKey, 97, 1},
      {"Ctrl-C", "\x03", false, kKey, 3, 1},
      {"Ctrl-D", "\x04", false, kKey, 4, 1},
      {"NUL from Ctrl-Space", std::string(1, '\0'), false, kKey, 0, 1},
      {"Backspace", "\x7f", false, kKey, 127, 1},
      {"next key not taken", "ab", false, kKey, 97, 1},
  };
  for (const DecodeCase &c : cases) check(c);
}

TEST(KeyDecoder, EscapeWaitsForTheIntervalAlone) {
  const DecodeCase cases[] = {
      {"lone Escape, bytes may follow", "\x1b", false, kMore, 0, 0},
      {"lone Escape, interval over", "\x1b", true, kKey, 27, 1},
      {"Alt+x", "\x1bx", false, kKey, 0, 2},
      {"Alt+x then y", "\x1bxy", false, kKey, 0, 2},
      {"Alt+Ctrl-A", "\x1b\x01", false, kKey, 0, 2},
      {"Alt+Escape may grow", "\x1b\x1b", false, kMore, 0, 0},
      {"Alt+Escape", "\x1b\x1b", true, kKey, 0, 2},
      {"Alt+Escape then a",
       "\x1b\x1b"
       "a",
       false, kKey, 0, 2},
      {"Alt+Up", "\x1b\x1b[A", false, kKey, 0, 4},
      {"Alt+e-acute", "\x1b\xc3\xa9", false, kKey, 0, 3},
      {"Alt+e-acute still arriving", "\x1b\xc3", false, kMore, 0, 0},
  };
  for (const DecodeCase &c : cases) check(c);
}

TEST(KeyDecoder, SequencesAreReadWholeAndHaveNoCode) {
  const DecodeCase cases[] = {
      {"Up (CSI)", "\x1b[A", false, kKey, 0, 3},
      {"Up (SS3)", "\x1bOA", false, kKey, 0, 3},
      {"F1 (SS3)", "\x1bOP", false, kKey, 0, 3},
      {"F5", "\x1b[15~", false, kKey, 0, 5},
      {"Ctrl+Up", "\x1b[1;5A", false, kKey, 0, 6},
      {"Ctrl+Up then a", "\x1b[1;5Aa", false, kKey, 0, 6},
      {"Linux console F1", "\x1b[[A", false, kKey, 0, 4},
      {"Linux console F1 arriving", "\x1b[[", false, kMore, 0, 0},
      {"rxvt Shift+Insert", "\x1b[2$", false, kKey, 0, 4},
      {"rxvt Ctrl+Insert", "\x1b[2^", false, kKey, 0, 4},
      {"rxvt Ctrl+Shift+Insert", "\x1b[2@", false, kKey, 0, 4},
      {"CSI still arriving", "\x1b[1;5", false, kMore, 0, 0},
      {"CSI cut off by the interval", "\x1b[1;5", true, kKey, 0, 5},
      {"Alt+[ by the interval", "\x1b[", true, kKey, 0, 2},
      {"Alt+O by the interval", "\x1bO", true, kKey, 0, 2},
      {"CSI broken by a control byte", "\x1b[1\r", false, kKey, 0, 3},
      {"CSI broken by Escape", "\x1b[\x1b[A", false, kKey, 0, 2},
      {"SS3 broken by a control byte", "\x1bO\r", false, kKey, 0, 2},
      {"focus in is no key", "\x1b[I", false, kIgnored, 0, 3},
      {"focus out is no key", "\x1b[O", false, kIgnored, 0, 3},
  };
  for (const DecodeCase &c : cases) check(c);
}

TEST(KeyDecoder, Utf8CharactersGiveLatin1CodesOrNone) {
  const DecodeCase cases[] = {
      {"e-acute", "\xc3\xa9", false, kKey, 0xE9, 2},
      {"no-break space", "\xc2\xa0", false, kKey, 0xA0, 2},
      {"y-diaeresis, the last Latin-1", "\xc3\xbf", false, kKey, 0xFF, 2},
      {"first beyond Latin-1", "\xc4\x80", false, kKey, 0, 2},
      {"euro sign", "\xe2\x82\xac", false, kKey, 0, 3},
      {"emoji", "\xf0\x9f\x98\x80", false, kKey, 0, 4},
      {"still arriving", "\xe2\x82", false, kMore, 0, 0},
      {"cut off by the interval", "\xe2\x82", true, kKey, 0xE2, 2},
      {"broken by an ASCII byte",
       "\xc3"
       "a",
       false, kKey, 0xC3, 1},
      {"stray continuation byte", "\x80", false, kKey, 0x80, 1},
      {"overlong lead", "\xc0\x80", false, kKey, 0xC0, 1},
      {"overlong three bytes", "\xe0\x80\x80", false, kKey, 0xE0, 1},
      {"surrogate", "\xed\xa0\x80", false, kKey, 0xED, 1},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", false, kKey, 0xF4, 1},
      {"invalid lead", "\xff", false, kKey, 0xFF, 1},
  };
  for (const DecodeCase &c : cases) check(c);
}

TEST(KeyDecoder, KittyAndModifyOtherKeysReportsGiveTheKeysCode) {
  const DecodeCase cases[] = {
      {"Escape", "\x1b[27u", false, kKey, 27, 5},
      {"Ctrl-C", "\x1b[99;5u", false, kKey, 3, 7},
      {"Enter", "\x1b[13u", false, kKey, 13, 5},
      {"Shift+a", "\x1b[97;2u", false, kKey, 'A', 7},
      {"Shift+1 with shifted key", "\x1b[49:33;2u", false, kKey, '!', 10},
      {"Caps Lock a", "\x1b[97;65u", false, kKey, 'A', 8},
      {"associated text", "\x1b[97;1;233u", false, kKey, 0xE9, 11},
      {"Alt+a", "\x1b[97;3u", false, kKey, 0, 7},
      {"press event", "\x1b[97;1:1u", false, kKey, 'a', 9},
      {"repeat event", "\x1b[97;1:2u", false, kKey, 'a', 9},
      {"release event", "\x1b[97;1:3u", false, kIgnored, 0, 9},
      {"lone left Shift", "\x1b[57441;2u", false, kIgnored, 0, 10},
      {"Caps Lock key", "\x1b[57358u", false, kIgnored, 0, 8},
      {"functional key (F13)", "\x1b[57376u", false, kKey, 0, 8},
      {"beyond Latin-1", "\x1b[8364u", false, kKey, 0, 7},
      {"no key number", "\x1b[;5u", false, kKey, 0, 5},
      {"huge number", "\x1b[99999999999999999999u", false, kKey, 0, 23},
      {"xterm modifyOtherKeys Ctrl-C", "\x1b[27;5;99~", false, kKey, 3, 10},
      {"xterm modifyOtherKeys Shift+A", "\x1b[27;2;65~", false, kKey, 'A', 10},
  };
  for (const DecodeCase &c : cases) check(c);
}

// The keypad in application mode (ESC =): SS3 and one final byte per key.
TEST(KeyDecoder, Ss3KeypadKeysGiveTheCharacterTheyType) {
  const DecodeCase cases[] = {
      {"Enter", "\x1bOM", false, kKey, 13, 3},
      {"=", "\x1bOX", false, kKey, '=', 3},
      {"*", "\x1bOj", false, kKey, '*', 3},
      {"+", "\x1bOk", false, kKey, '+', 3},
      {",", "\x1bOl", false, kKey, ',', 3},
      {"-", "\x1bOm", false, kKey, '-', 3},
      {".", "\x1bOn", false, kKey, '.', 3},
      {"/", "\x1bOo", false, kKey, '/', 3},
      {"0", "\x1bOp", false, kKey, '0', 3},
      {"1", "\x1bOq", false, kKey, '1', 3},
      {"2", "\x1bOr", false, kKey, '2', 3},
      {"3", "\x1bOs", false, kKey, '3', 3},
      {"4", "\x1bOt", false, kKey, '4', 3},
      {"5", "\x1bOu", false, kKey, '5', 3},
      {"6", "\x1bOv", false, kKey, '6', 3},
      {"7", "\x1bOw", false, kKey, '7', 3},
      {"8", "\x1bOx", false, kKey, '8', 3},
      {"9", "\x1bOy", false, kKey, '9', 3},
      {"Enter, then a", "\x1bOMa", false, kKey, 13, 3},
      // Around them, the SS3 keys without a character.
      {"F1 (PF1)", "\x1bOP", false, kKey, 0, 3},
      {"F2 (PF2)", "\x1bOQ", false, kKey, 0, 3},
      {"F3 (PF3)", "\x1bOR", false, kKey, 0, 3},
      {"F4 (PF4)", "\x1bOS", false, kKey, 0, 3},
      {"Home", "\x1bOH", false, kKey, 0, 3},
      {"Begin (keypad 5 without Num Lock)", "\x1bOE", false, kKey, 0, 3},
      {"i, just past the keypad", "\x1bOi", false, kKey, 0, 3},
      {"z, just past the keypad", "\x1bOz", false, kKey, 0, 3},
      // With modifiers: SS3 m F, or SS3 1 ; m F.
      {"Shift+Enter", "\x1bO2M", false, kKey, 13, 4},
      {"Ctrl+Enter", "\x1bO5M", false, kKey, 13, 4},
      {"Ctrl+1", "\x1bO5q", false, kKey, '1', 4},
      {"Ctrl++ with a row of 1", "\x1bO1;5k", false, kKey, '+', 6},
      {"Alt+Enter", "\x1bO3M", false, kKey, 0, 4},
      {"Meta+1", "\x1bO9q", false, kKey, 0, 4},
      {"Alt with a row of 1", "\x1bO1;3k", false, kKey, 0, 6},
      {"Shift+F1", "\x1bO2P", false, kKey, 0, 4},
      {"Ctrl+Up", "\x1bO5A", false, kKey, 0, 4},
      {"modifier still arriving", "\x1bO5", false, kMore, 0, 0},
      {"modifier cut off by the interval", "\x1bO5", true, kKey, 0, 3},
  };
  for (const DecodeCase &c : cases) check(c);
}

// KP_0 (57399) to KP_SEPARATOR (57416), then the navigation keys the
// keypad sends without Num Lock.
TEST(KeyDecoder, KittyKeypadKeysGiveTheCharacterTheyType) {
  const DecodeCase cases[] = {
      {"0", "\x1b[57399u", false, kKey, '0', 8},
      {"1", "\x1b[57400u", false, kKey, '1', 8},
      {"2", "\x1b[57401u", false, kKey, '2', 8},
      {"3", "\x1b[57402u", false, kKey, '3', 8},
      {"4", "\x1b[57403u", false, kKey, '4', 8},
      {"5", "\x1b[57404u", false, kKey, '5', 8},
      {"6", "\x1b[57405u", false, kKey, '6', 8},
      {"7", "\x1b[57406u", false, kKey, '7', 8},
      {"8", "\x1b[57407u", false, kKey, '8', 8},
      {"9", "\x1b[57408u", false, kKey, '9', 8},
      {"decimal", "\x1b[57409u", false, kKey, '.', 8},
      {"divide", "\x1b[57410u", false, kKey, '/', 8},
      {"multiply", "\x1b[57411u", false, kKey, '*', 8},
      {"subtract", "\x1b[57412u", false, kKey, '-', 8},
      {"add", "\x1b[57413u", false, kKey, '+', 8},
      {"Enter", "\x1b[57414u", false, kKey, 13, 8},
      {"equal", "\x1b[57415u", false, kKey, '=', 8},
      {"separator", "\x1b[57416u", false, kKey, ',', 8},
      // Whatever the lock bits say.
      {"1 with Num Lock", "\x1b[57400;129u", false, kKey, '1', 12},
      {"1 with Caps Lock", "\x1b[57400;65u", false, kKey, '1', 11},
      {"1 with both locks", "\x1b[57400;193u", false, kKey, '1', 12},
      {"Enter with Num Lock", "\x1b[57414;129u", false, kKey, 13, 12},
      {"press event with Num Lock", "\x1b[57400;129:1u", false, kKey, '1', 14},
      {"1 with Num Lock and its text", "\x1b[57400;129;49u", false, kKey, '1', 15},
      // The other modifiers as for any key.
      {"Shift++", "\x1b[57413;2u", false, kKey, '+', 10},
      {"Ctrl+Enter", "\x1b[57414;5u", false, kKey, 13, 10},
      {"Ctrl+Enter with Num Lock", "\x1b[57414;133u", false, kKey, 13, 12},
      {"Alt+1", "\x1b[57400;3u", false, kKey, 0, 10},
      {"Alt+1 with Num Lock", "\x1b[57400;131u", false, kKey, 0, 12},
      // Around them, keys without a character.
      {"just below KP_0", "\x1b[57398u", false, kKey, 0, 8},
      {"KP_LEFT, just past the characters", "\x1b[57417u", false, kKey, 0, 8},
      {"KP_DELETE", "\x1b[57426u", false, kKey, 0, 8},
      {"KP_BEGIN in the u form", "\x1b[57427u", false, kKey, 0, 8},
      {"KP_BEGIN in the ~ form", "\x1b[57427~", false, kKey, 0, 8},
      {"KP_BEGIN in the legacy form", "\x1b[E", false, kKey, 0, 3},
  };
  for (const DecodeCase &c : cases) check(c);
}

// The kitty protocol's event after the modifiers (press 1, repeat 2,
// release 3), on every form of key it sends.
TEST(KeyDecoder, KittyReleasesAreNoKeysWhateverTheFinalByte) {
  const DecodeCase cases[] = {
      {"release of Up", "\x1b[1;1:3A", false, kIgnored, 0, 8},
      {"release of Ctrl+Up", "\x1b[1;5:3A", false, kIgnored, 0, 8},
      {"release of F1", "\x1b[1;1:3P", false, kIgnored, 0, 8},
      {"release of Home", "\x1b[1;1:3H", false, kIgnored, 0, 8},
      {"release of keypad 5 (KP_BEGIN)", "\x1b[1;1:3E", false, kIgnored, 0, 8},
      {"release of Page Up", "\x1b[5;1:3~", false, kIgnored, 0, 8},
      {"release of F5", "\x1b[15;1:3~", false, kIgnored, 0, 9},
      {"release of KP_BEGIN in the ~ form", "\x1b[57427;1:3~", false, kIgnored, 0, 12},
      {"release of Shift+F3", "\x1b[1;2:3R", false, kIgnored, 0, 8},
      {"release of keypad Enter", "\x1b[57414;1:3u", false, kIgnored, 0, 12},
      {"release of keypad 1 with Num Lock", "\x1b[57400;129:3u", false, kIgnored, 0, 14},
      {"release of Enter", "\x1b[13;1:3u", false, kIgnored, 0, 9},
      {"release of an SS3 key", "\x1bO1;1:3P", false, kIgnored, 0, 8},
      {"release, then a", "\x1b[1;1:3Aa", false, kIgnored, 0, 8},
      // Presses and repeats of the same keys stay keys.
      {"press of Up", "\x1b[1;1:1A", false, kKey, 0, 8},
      {"repeat of Up", "\x1b[1;1:2A", false, kKey, 0, 8},
      {"repeat of F1", "\x1b[1;1:2P", false, kKey, 0, 8},
      {"repeat of Page Up", "\x1b[5;1:2~", false, kKey, 0, 8},
      {"repeat of Shift+F3", "\x1b[1;2:2R", false, kKey, 0, 8},
      {"repeat of keypad Enter", "\x1b[57414;1:2u", false, kKey, 13, 12},
      {"repeat of Ctrl-C", "\x1b[99;5:2u", false, kKey, 3, 9},
      // Lone modifier and lock keys are no key press in any event.
      {"repeat of left Shift", "\x1b[57441;2:2u", false, kIgnored, 0, 12},
      {"repeat of left Ctrl", "\x1b[57442;5:2u", false, kIgnored, 0, 12},
      {"press of right Alt", "\x1b[57449;3:1u", false, kIgnored, 0, 12},
      {"release of left Shift", "\x1b[57441;1:3u", false, kIgnored, 0, 12},
      {"repeat of Num Lock", "\x1b[57360;129:2u", false, kIgnored, 0, 14},
  };
  for (const DecodeCase &c : cases) check(c);
}

TEST(KeyDecoder, RepliesToQueriesAreNoKeys) {
  const DecodeCase cases[] = {
      {"primary device attributes", "\x1b[?62;22c", false, kIgnored, 0, 9},
      {"secondary device attributes", "\x1b[>1;10;0c", false, kIgnored, 0, 10},
      {"device status", "\x1b[0n", false, kIgnored, 0, 4},
      {"cursor position", "\x1b[12;40R", false, kIgnored, 0, 8},
      {"cursor position row 1 column 1", "\x1b[1;1R", false, kIgnored, 0, 6},
      {"cursor position row 1 column 17", "\x1b[1;17R", false, kIgnored, 0, 7},
      {"extended cursor position", "\x1b[?12;40;1R", false, kIgnored, 0, 11},
      {"F3 as CSI R", "\x1b[R", false, kKey, 0, 3},
      {"Shift+F3 (row 1, column 2)", "\x1b[1;2R", false, kKey, 0, 6},
      {"Ctrl+Alt+Shift+Meta+F3 (column 16)", "\x1b[1;16R", false, kKey, 0, 7},
      {"private mode report", "\x1b[?2004;2$y", false, kIgnored, 0, 11},
      {"ANSI mode report", "\x1b[4;2$y", false, kIgnored, 0, 7},
      {"kitty keyboard flags", "\x1b[?1u", false, kIgnored, 0, 5},
      {"window size", "\x1b[8;25;80t", false, kIgnored, 0, 10},
      {"terminal parameters", "\x1b[2;1;1;112;112;1;0x", false, kIgnored, 0, 20},
      {"reply then a", "\x1b[0na", false, kIgnored, 0, 4},
      {"reply broken off by Enter", "\x1b[?62\r", false, kIgnored, 0, 5},
      {"reply cut off by the interval", "\x1b[?62", true, kIgnored, 0, 5},
      {"reply still arriving", "\x1b[?62", false, kMore, 0, 0},
  };
  for (const DecodeCase &c : cases) check(c);
}

TEST(KeyDecoder, MouseReportsAreNoKeysInEveryEncoding) {
  const DecodeCase cases[] = {
      {"X10 press", "\x1b[M !!", false, kIgnored, 0, 6},
      {"X10 release, high bytes, then a",
       "\x1b[M#\xff\xff"
       "a",
       false, kIgnored, 0, 6},
      {"X10 still arriving", "\x1b[M !", false, kMore, 0, 0},
      {"X10 cut off by the interval", "\x1b[M !", true, kIgnored, 0, 5},
      {"SGR press", "\x1b[<0;10;5M", false, kIgnored, 0, 10},
      {"SGR release", "\x1b[<0;10;5m", false, kIgnored, 0, 10},
      {"SGR still arriving", "\x1b[<0;10", false, kMore, 0, 0},
      {"urxvt", "\x1b[32;10;5M", false, kIgnored, 0, 10},
  };
  for (const DecodeCase &c : cases) check(c);
}

TEST(KeyDecoder, StringsAreNoKeysAndRunToTheirTerminator) {
  constexpr Within kString = Within::kString;
  const DecodeCase cases[] = {
      {"OSC ended by BEL",
       "\x1b]11;rgb:0/0/0\x07"
       "a",
       false, kIgnored, 0, 15},
      {"OSC ended by ST",
       "\x1b]11;rgb:0/0/0\x1b\\"
       "a",
       false, kIgnored, 0, 16},
      {"DCS", "\x1bP>|xterm(390)\x1b\\", false, kIgnored, 0, 16},
      {"APC", "\x1b_Gi=1;OK\x1b\\", false, kIgnored, 0, 11},
      {"PM", "\x1b^note\x1b\\", false, kIgnored, 0, 8},
      {"SOS", "\x1bXtext\x1b\\", false, kIgnored, 0, 8},
      {"empty OSC", "\x1b]\x1b\\", false, kIgnored, 0, 4},
      {"Alt+] alone", "\x1b]", true, kKey, 0, 2},
      {"Alt+] may begin a string", "\x1b]", false, kMore, 0, 0},
      {"Alt+Shift+P then Up", "\x1bP\x1b[A", false, kKey, 0, 2},
      {"cut off by a key", "\x1b]11;x\x1b[A", false, kIgnored, 0, 6},
      {"holding on to an ESC that may begin ST", "\x1b]11;x\x1b", false, kIgnored, 0, 6, kString},
      {"longer than the bytes at hand", "\x1b]11;abc", false, kIgnored, 0, 8, kString},
      // Inside a string that began before these bytes.
      {"rest ended by BEL", "abc\x07x", false, kIgnored, 0, 4, Within::kKey, kString},
      {"rest ended by ST", "\x1b\\x", false, kIgnored, 0, 2, Within::kKey, kString},
      {"rest goes on", "abc", false, kIgnored, 0, 3, kString, kString},
      {"rest ESC may begin ST", "\x1b", false, kMore, 0, 0, kString, kString},
      {"rest ended in silence", "\x1b", true, kIgnored, 0, 1, Within::kKey, kString},
      {"rest cut off before a key", "\x1b[A", false, kKey, 0, 3, Within::kKey, kString},
  };
  for (const DecodeCase &c : cases) check(c);
}

TEST(KeyDecoder, PastesAreNoKeysWhateverTheyHold) {
  constexpr Within kPaste = Within::kPaste;
  const DecodeCase cases[] = {
      {"start marker", "\x1b[200~echo", false, kIgnored, 0, 6, kPaste},
      {"end marker alone", "\x1b[201~a", false, kIgnored, 0, 6},
      {"text up to the end marker", "rm -rf ~\r\x1b[201~a", false, kIgnored, 0, 15, Within::kKey,
       kPaste},
      {"keys inside are text", "\x1b[A\x03\x1b]0;\x07", false, kIgnored, 0, 9, kPaste, kPaste},
      {"end marker may be arriving", "ab\x1b[20", false, kIgnored, 0, 2, kPaste, kPaste},
      {"end marker's first bytes", "\x1b[20", false, kMore, 0, 0, kPaste, kPaste},
      {"ended in silence", "\x1b[20", true, kIgnored, 0, 4, Within::kKey, kPaste},
      {"not the end marker", "\x1b[200", false, kIgnored, 0, 5, kPaste, kPaste},
  };
  for (const DecodeCase &c : cases) check(c);
}

TEST(KeyDecoder, ControlSequencesTooLongForAKeyAreSkippedToTheirEnd) {
  constexpr Within kLong = Within::kControlSequence;
  std::string endless = "\x1b[";
  endless.append(console::kMaxKeyBytes - 2, '1');
  const DecodeCase cases[] = {
      {"at the buffer's end", endless, false, kIgnored, 0, console::kMaxKeyBytes, kLong},
      {"more arriving", endless + "11", false, kIgnored, 0, console::kMaxKeyBytes, kLong},
      {"Alt with one", "\x1b" + endless, false, kIgnored, 0, console::kMaxKeyBytes, kLong},
      {"rest up to the final byte",
       "11;2m"
       "a",
       false, kIgnored, 0, 5, Within::kKey, kLong},
      {"rest goes on", "1;2", false, kIgnored, 0, 3, kLong, kLong},
      {"rest broken off", "12\r", false, kIgnored, 0, 2, Within::kKey, kLong},
      {"rest broken off before a key", "\r", false, kKey, 13, 1, Within::kKey, kLong},
  };
  for (const DecodeCase &c : cases) check(c);
}

// A stream of bytes as the terminal would deliver them to read_key: in one
// burst, but for a pause of `pause_ms` after the byte at `pause_after`
// (npos: none), and the end of the stream, where a blocking read then finds
// the input ended. A wait shorter than the pause gives up; the pause goes on
// for the rest of its length.
struct ScriptedInput {
  const std::string &stream;
  std::size_t pause_after;
  int pause_ms;
  std::size_t delivered = 0;

  static int next_byte(void *context, console::Timeout timeout) {
    auto &input = *static_cast<ScriptedInput *>(context);
    const bool waiting = !timeout.is_forever();
    const bool in_pause =
        input.delivered > 0 && input.delivered - 1 == input.pause_after && input.pause_ms > 0;
    if (in_pause && waiting && timeout.ms() < input.pause_ms) {
      input.pause_ms -= timeout.ms();
      return console::kNoByteInTime;
    }
    if (in_pause) input.pause_ms = 0;
    if (input.delivered == input.stream.size())
      return waiting ? console::kNoByteInTime : console::kEndOfInput;
    return static_cast<std::uint8_t>(input.stream[input.delivered++]);
  }
};

// The key's code (-1 when the input ended first) and how many bytes of the
// stream it used up, skipped reports included.
struct ReadResult {
  int code;
  std::size_t consumed;
};

constexpr std::size_t kNoPause = std::string::npos;

ReadResult read_key(const std::string &stream, std::size_t pause_after = kNoPause,
                    int pause_ms = 0) {
  ScriptedInput input{stream, pause_after, pause_ms};
  std::uint8_t bytes[console::kMaxKeyBytes];
  const console::KeyRead key = console::read_key({&ScriptedInput::next_byte, &input}, bytes);
  const std::size_t surplus = key.surplus_end - key.surplus_begin;
  return {key.input_ended ? -1 : key.code, input.delivered - surplus};
}

// A pause longer than a key's interval but shorter than a report's, and one
// longer than both.
constexpr int kShortPauseMs = console::kEscapeTimeoutMs * 4;
constexpr int kLongPauseMs = console::kReportTimeoutMs * 2;
static_assert(kShortPauseMs < console::kReportTimeoutMs, "between the two");

TEST(KeyDecoder, ReaderTakesOneKeyAndLeavesTheNext) {
  const struct {
    const char *name;
    std::string stream;
    std::size_t pause_after;
    int code;
    std::size_t consumed;
  } cases[] = {
      {"Escape, then a after the interval",
       "\x1b"
       "a",
       0, 27, 1},
      {"Alt+a within the interval",
       "\x1b"
       "a",
       kNoPause, 0, 2},
      {"Up then a", "\x1b[Aa", kNoPause, 0, 3},
      {"Up cut off after ESC [", "\x1b[A", 1, 0, 2},
      {"release of Enter, then x", "\x1b[13;1:3ux", kNoPause, 'x', 10},
      {"release of Up, then x", "\x1b[1;1:3Ax", kNoPause, 'x', 9},
      // kitty 0.26.5 under flags 2 without 8 sends Enter's release as a second
      // CR: the key is the first, and the second is the next reader's.
      {"Enter, then kitty's release of it", "\r\r", kNoPause, 13, 1},
      {"releases of Page Up and F1, then keypad Enter", "\x1b[5;1:3~\x1b[1;1:3P\x1bOM", kNoPause,
       13, 19},
      {"keypad 1 with Num Lock, then x", "\x1b[57400;129ux", kNoPause, '1', 12},
      {"focus in, then Escape", "\x1b[I\x1b", kNoPause, 27, 4},
      {"e-acute then b",
       "\xc3\xa9"
       "b",
       kNoPause, 0xE9, 2},
      {"broken UTF-8 leaves the next key",
       "\xc3"
       "b",
       kNoPause, 0xC3, 1},
      {"input ends", "", kNoPause, -1, 0},
      {"input ends after a reply", "\x1b[0n", kNoPause, -1, 4},
  };
  for (const auto &c : cases) {
    const ReadResult r = read_key(c.stream, c.pause_after, kShortPauseMs);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.consumed, c.consumed) << c.name;
  }
}

// Reports of any length, each followed by a key: the report is skipped whole
// and the key after it is the answer, with nothing of either left over.
TEST(KeyDecoder, ReaderSkipsReportsWholeHoweverLong) {
  const std::string long_paste =
      "\x1b[200~" + std::string(3000, 'x') + "\x1b[A\r\x1b]0;\x07\x1b[20" + "\x1b[201~";
  const std::string long_string = "\x1b]52;c;" + std::string(1000, 'Q') + "\x1b\\";
  const std::string long_report = "\x1b[" + std::string(300, '1') + "t";
  const struct {
    const char *name;
    std::string stream;
    std::size_t pause_after;
    int pause_ms;
  } cases[] = {
      {"OSC colour reply", "\x1b]11;rgb:1111/2222/3333\x1b\\", kNoPause, 0},
      {"string longer than the buffer", long_string, kNoPause, 0},
      {"paste longer than the buffer", long_paste, kNoPause, 0},
      {"paste pausing less than a report may", long_paste, 1500, kShortPauseMs},
      {"paste pausing inside its end marker", "\x1b[200~ab\x1b[201~", 10, kShortPauseMs},
      {"string pausing inside ST", "\x1b]0;t\x1b\\", 4, kShortPauseMs},
      {"report too long for a key", long_report, kNoPause, 0},
      {"mouse press and release, X10", "\x1b[M !!\x1b[M#!!", kNoPause, 0},
      {"mouse press and release, SGR", "\x1b[<0;1;1M\x1b[<0;1;1m", kNoPause, 0},
      {"device attributes then cursor position", "\x1b[?62;22c\x1b[3;7R", kNoPause, 0},
      {"string that never ends, then silence", "\x1b]11;rgb:11", 10, kLongPauseMs},
      {"paste that never ends, then silence", "\x1b[200~text\x1b[2", 12, kLongPauseMs},
  };
  for (const auto &c : cases) {
    const std::string stream = c.stream + "a" + "next";
    const ReadResult r = read_key(stream, c.pause_after, c.pause_ms);
    EXPECT_EQ(r.code, 'a') << c.name;
    EXPECT_EQ(r.consumed, c.stream.size() + 1) << c.name;
  }
}

TEST(KeyDecoder, ReaderTakesAKeyThatCutsAStringOff) {
  const ReadResult r = read_key("\x1b]11;rgb\x1b[Ab");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.consumed, 11u);
}

// How far a source may read ahead: inside a paste, to where its end marker,
// begun or not, could end at the earliest; anywhere else one byte.
TEST(KeyDecoder, OnlyAPasteSaysHowFarItCertainlyGoesOn) {
  const struct {
    const char *name;
    std::string held;
    Within within;
    std::size_t certain;
  } cases[] = {
      {"paste, nothing held", "", Within::kPaste, 6},
      {"paste, ESC held", "\x1b", Within::kPaste, 5},
      {"paste, all of the end marker but ~", "\x1b[201", Within::kPaste, 1},
      {"paste, an ESC begun later", "ab\x1b[2", Within::kPaste, 3},
      {"paste, ESC [ 2 0 0 begins no end", "\x1b[200", Within::kPaste, 6},
      {"string", "", Within::kString, 1},
      {"string, ESC held", "\x1b", Within::kString, 1},
      {"long control sequence", "", Within::kControlSequence, 1},
      {"key", "", Within::kKey, 1},
      {"key, ESC [ held", "\x1b[", Within::kKey, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(console::bytes_certainly_within(bytes_of(c.held), c.held.size(), c.within), c.certain)
        << c.name;
  }
}

// ScriptedInput with the Outlook read_key gives before each byte noted,
// with how many bytes had been delivered by then.
struct WatchedInput {
  ScriptedInput input;
  std::vector<std::pair<std::size_t, console::Outlook>> outlooks;

  static int next_byte(void *context, console::Timeout timeout) {
    return ScriptedInput::next_byte(&static_cast<WatchedInput *>(context)->input, timeout);
  }
  static void look_ahead(void *context, console::Outlook outlook) {
    auto &watched = *static_cast<WatchedInput *>(context);
    watched.outlooks.emplace_back(watched.input.delivered, outlook);
  }
};

// What read_key tells a source that reads ahead holds: the bytes it calls
// certain inside a report before the key never reach into the key, and
// within the key only the byte it asks for is; and it expects a key until
// it has skipped what was none.
TEST(KeyDecoder, ReaderSaysNoMoreBytesAreCertainThanItUses) {
  const std::string pasted(40, 'x');
  const struct {
    const char *name;
    std::string stream;
    bool after_report;  // when it asks for the key's last byte
  } cases[] = {
      {"a key", "ab", false},
      {"Up", "\x1b[Ab", false},
      {"Alt+a",
       "\x1b"
       "ab",
       false},
      {"paste, then a", "\x1b[200~" + pasted + "\x1b[201~ab", true},
      {"paste holding escapes, then a", "\x1b[200~\x1b[A\x1b[20\x1b[201\x1b[201~ab", true},
      {"empty paste, then a", "\x1b[200~\x1b[201~ab", true},
      {"mouse press and release, then a", "\x1b[<0;10;5M\x1b[<0;10;5mab", true},
      {"OSC reply, then Up", "\x1b]11;rgb:1/2/3\x07\x1b[Ab", true},
      {"paste, then a sequence Enter breaks off", "\x1b[200~x\x1b[201~\x1b[1\rb", true},
  };
  for (const auto &c : cases) {
    WatchedInput watched{{c.stream, kNoPause, 0}, {}};
    std::uint8_t bytes[console::kMaxKeyBytes];
    const console::KeyRead key =
        console::read_key({&WatchedInput::next_byte, &watched, &WatchedInput::look_ahead}, bytes);
    const std::size_t key_begin =
        watched.input.delivered - (key.surplus_end - key.surplus_begin) - key.surplus_begin;
    ASSERT_FALSE(watched.outlooks.empty()) << c.name;
    EXPECT_FALSE(watched.outlooks.front().second.after_report) << c.name;
    EXPECT_EQ(watched.outlooks.back().second.after_report, c.after_report) << c.name;
    for (const auto &[delivered, outlook] : watched.outlooks) {
      if (delivered < key_begin) {
        EXPECT_GE(outlook.certain, 1u) << c.name << ", after " << delivered << " bytes";
        EXPECT_LE(delivered + outlook.certain, key_begin)
            << c.name << ", after " << delivered << " bytes";
      } else {
        EXPECT_EQ(outlook.certain, 1u) << c.name << ", after " << delivered << " bytes";
      }
    }
  }
}

}  // namespace
