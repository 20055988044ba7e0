#include "key_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using console::KeyStatus;

const auto *bytes_of(const std::string &s) {
  return reinterpret_cast<const std::uint8_t *>(s.data());
}

// One call of the decoder on bytes that have all arrived.
struct DecodeCase {
  const char *name;
  std::string input;
  bool interval_expired;
  KeyStatus status;
  int code;
  std::size_t consumed;
};

void check(const DecodeCase &c) {
  const console::KeyDecode d =
      console::decode_key(bytes_of(c.input), c.input.size(), c.interval_expired);
  EXPECT_EQ(d.status, c.status) << c.name;
  EXPECT_EQ(d.code, c.code) << c.name;
  EXPECT_EQ(d.consumed, c.consumed) << c.name;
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
      {"Alt+Escape then a", "\x1b\x1b" "a", false, kKey, 0, 2},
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
      {"legacy mouse report", "\x1b[M !!", false, kKey, 0, 6},
      {"legacy mouse, high bytes", "\x1b[M\xff\xff\xff" "a", false, kKey, 0, 6},
      {"legacy mouse still arriving", "\x1b[M !", false, kMore, 0, 0},
      {"SGR mouse report", "\x1b[<0;10;5M", false, kKey, 0, 10},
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
      {"broken by an ASCII byte", "\xc3" "a", false, kKey, 0xC3, 1},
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
      {"functional key (keypad Enter)", "\x1b[57414u", false, kKey, 0, 8},
      {"beyond Latin-1", "\x1b[8364u", false, kKey, 0, 7},
      {"no key number", "\x1b[;5u", false, kKey, 0, 5},
      {"huge number", "\x1b[99999999999999999999u", false, kKey, 0, 23},
      {"xterm modifyOtherKeys Ctrl-C", "\x1b[27;5;99~", false, kKey, 3, 10},
      {"xterm modifyOtherKeys Shift+A", "\x1b[27;2;65~", false, kKey, 'A', 10},
  };
  for (const DecodeCase &c : cases) check(c);
}

TEST(KeyDecoder, StopsWaitingAtTheLongestKey) {
  std::string endless = "\x1b[";
  endless.append(console::kMaxKeyBytes - 2, '1');
  check({"unterminated CSI", endless, false, kKey, 0, console::kMaxKeyBytes});
  check({"unterminated CSI, more arriving", endless + "11", false, kKey, 0,
         console::kMaxKeyBytes});
}

// A stream of bytes as the terminal would deliver them to read_key: all in
// one burst, but for the interval running out after the byte at
// `gap_after` (npos: never) and at the end of the stream, where a blocking
// read then finds the input ended.
struct ScriptedInput {
  const std::string &stream;
  std::size_t gap_after;
  std::size_t delivered = 0;
  bool gap_taken = false;

  static int next_byte(void *context, bool within_interval) {
    auto &input = *static_cast<ScriptedInput *>(context);
    const bool at_gap = input.delivered > 0 && input.delivered - 1 == input.gap_after;
    if (within_interval && at_gap && !input.gap_taken) {
      input.gap_taken = true;
      return console::kNoByteInTime;
    }
    if (input.delivered == input.stream.size())
      return within_interval ? console::kNoByteInTime : console::kEndOfInput;
    return static_cast<std::uint8_t>(input.stream[input.delivered++]);
  }
};

// The key's code (-1 when the input ended first) and how many bytes of the
// stream it used up, skipped reports included.
struct ReadResult {
  int code;
  std::size_t consumed;
};

ReadResult read_key(const std::string &stream, std::size_t gap_after = std::string::npos) {
  ScriptedInput input{stream, gap_after};
  std::uint8_t bytes[console::kMaxKeyBytes];
  const console::KeyRead key =
      console::read_key({&ScriptedInput::next_byte, &input}, bytes);
  const std::size_t surplus = key.surplus_end - key.surplus_begin;
  return {key.input_ended ? -1 : key.code, input.delivered - surplus};
}

TEST(KeyDecoder, ReaderTakesOneKeyAndLeavesTheNext) {
  const struct {
    const char *name;
    std::string stream;
    std::size_t gap_after;
    int code;
    std::size_t consumed;
  } cases[] = {
      {"Escape, then a after the interval", "\x1b" "a", 0, 27, 1},
      {"Alt+a within the interval", "\x1b" "a", std::string::npos, 0, 2},
      {"Up then a", "\x1b[Aa", std::string::npos, 0, 3},
      {"Up cut off after ESC [", "\x1b[A", 1, 0, 2},
      {"release of Enter, then x", "\x1b[13;1:3ux", std::string::npos, 'x', 10},
      {"focus in, then Escape", "\x1b[I\x1b", std::string::npos, 27, 4},
      {"e-acute then b", "\xc3\xa9" "b", std::string::npos, 0xE9, 2},
      {"broken UTF-8 leaves the next key", "\xc3" "b", std::string::npos, 0xC3, 1},
  };
  for (const auto &c : cases) {
    const ReadResult r = read_key(c.stream, c.gap_after);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.consumed, c.consumed) << c.name;
  }
}

}  // namespace
