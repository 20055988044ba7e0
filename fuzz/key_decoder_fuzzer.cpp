// libFuzzer target for the key reader: console::read_key, as the terminal
// drives it, and console::decode_key under it.
//
// It aborts, with a line naming the broken promise, as soon as an answer
// breaks the contract in key_decoder.h. Every key read_key returns is
// checked against the decoder's own answer for that key's bytes; every
// single decode_key answer is checked as well. AddressSanitizer catches
// reads outside the bytes handed over: every decode_key call gets a heap
// block of exactly `length` bytes.
//
// The first byte of an input picks what the rest means:
//
//   even: bursts. Then come bursts of bytes, each a length byte followed by
//         that many bytes (the last one may be cut short). The length
//         byte's low 7 bits are the length; its top bit makes the pause
//         after the burst longer than a report may pause, else it is only
//         longer than a key's interval. Within a burst the bytes follow
//         each other at once. Example: 00 01 1b 02 5b 41 is Escape, a
//         pause, then "[A".
//   odd:  a pair. Byte 1 picks A from kKnownKeys; byte 2 picks B from
//         kKnownKeys, or, when it is past the table's end, B is the rest of
//         the input as it is. A and B arrive in one burst. A key A must be
//         read whole and alone, whatever B is; a report A must be skipped
//         whole, and a known key B after it read whole.
//
// Termination: decode_key and read_key must return (libFuzzer's -timeout
// catches one that hangs), and the loops below end because every read_key
// call uses up at least one byte of the stream, which is checked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "key_decoder.h"

namespace {

using namespace std::string_view_literals;
using console::KeyDecode;
using console::KeyStatus;
using console::Within;
using Bytes = std::vector<std::uint8_t>;

constexpr KeyStatus kKey = KeyStatus::kKey;
constexpr KeyStatus kIgnored = KeyStatus::kIgnored;
constexpr KeyStatus kNeedMore = KeyStatus::kNeedMore;

// How many bytes past an answer the split check feeds one at a time; beyond
// that it feeds only the whole rest of the burst at once.
constexpr std::size_t kLookAhead = 8;

// Pauses between bursts: longer than a key's interval, and longer than a
// report may pause.
constexpr int kShortPauseMs = console::kEscapeTimeoutMs * 4;
constexpr int kLongPauseMs = console::kReportTimeoutMs * 2;
constexpr std::uint8_t kLongPauseBit = 0x80;

// Byte strings that a terminal sends for one key press (kKey), or for one
// report that is no key press (kIgnored), whatever follows them.
struct KnownKey {
  std::string_view bytes;
  KeyStatus status;
  std::uint8_t code;
};

constexpr KnownKey kKnownKeys[] = {
    {"a"sv, kKey, 'a'},
    {"\r"sv, kKey, '\r'},
    {"\x03"sv, kKey, 3},
    {"\0"sv, kKey, 0},
    {"\x7f"sv, kKey, 0x7F},
    {"\x1b"
     "a"sv,
     kKey, 0},                    // Alt+a
    {"\x1b\x1b[A"sv, kKey, 0},    // Alt+Up
    {"\x1b\xc3\xa9"sv, kKey, 0},  // Alt+e-acute
    {"\x1b[A"sv, kKey, 0},
    {"\x1bOP"sv, kKey, 0},
    {"\x1b[1;5C"sv, kKey, 0},
    {"\x1b[15~"sv, kKey, 0},
    {"\x1b[1;2R"sv, kKey, 0},   // Shift+F3
    {"\x1b[[A"sv, kKey, 0},     // Linux console F1
    {"\x1b[2$"sv, kKey, 0},     // rxvt Shift+Insert
    {"\x1b[11^"sv, kKey, 0},    // rxvt Ctrl+F1
    {"\x1b[2@"sv, kKey, 0},     // rxvt Ctrl+Shift+Insert
    {"\x1b[97u"sv, kKey, 'a'},  // kitty keyboard protocol
    {"\x1b[27u"sv, kKey, 27},
    {"\x1b[99;5u"sv, kKey, 3},
    {"\x1b[27;5;99~"sv, kKey, 3},  // xterm modifyOtherKeys Ctrl-C
    {"\xc3\xa9"sv, kKey, 0xE9},
    {"\xe2\x82\xac"sv, kKey, 0},
    {"\xf0\x9f\x98\x80"sv, kKey, 0},
    {"\x80"sv, kKey, 0x80},  // bytes that start no UTF-8 character
    {"\xc0"sv, kKey, 0xC0},
    {"\xff"sv, kKey, 0xFF},
    {"\x1b[97;1:3u"sv, kIgnored, 0},  // key release
    {"\x1b[I"sv, kIgnored, 0},        // focus in
    {"\x1b[M !!"sv, kIgnored, 0},     // X10 mouse: three raw bytes after ESC [ M
    {"\x1b[M#\x80\xff"sv, kIgnored, 0},
    {"\x1b[<0;10;5M"sv, kIgnored, 0},                     // SGR mouse
    {"\x1b[32;10;5M"sv, kIgnored, 0},                     // urxvt mouse
    {"\x1b[?62;22c"sv, kIgnored, 0},                      // device attributes
    {"\x1b[12;40R"sv, kIgnored, 0},                       // cursor position
    {"\x1b[?2004;2$y"sv, kIgnored, 0},                    // mode report
    {"\x1b]11;rgb:1111/2222/3333\x1b\\"sv, kIgnored, 0},  // OSC
    {"\x1b]0;title\x07"sv, kIgnored, 0},
    {"\x1bP>|xterm(390)\x1b\\"sv, kIgnored, 0},                 // DCS
    {"\x1b_Gi=1;OK\x1b\\"sv, kIgnored, 0},                      // APC
    {"\x1b[200~pasted\x1b[A\r\x1b]x\x1b[201~"sv, kIgnored, 0},  // bracketed paste
    // Keypad keys in application mode (SS3) and in the kitty protocol.
    {"\x1bOM"sv, kKey, '\r'},
    {"\x1bOk"sv, kKey, '+'},
    {"\x1bOq"sv, kKey, '1'},
    {"\x1bOX"sv, kKey, '='},
    {"\x1bO5M"sv, kKey, '\r'},  // Ctrl+keypad Enter
    {"\x1bO1;3q"sv, kKey, 0},   // Alt+keypad 1
    {"\x1bOS"sv, kKey, 0},      // F4
    {"\x1b[57414u"sv, kKey, '\r'},
    {"\x1b[57400;129u"sv, kKey, '1'},  // with Num Lock
    {"\x1b[57413;2:2u"sv, kKey, '+'},  // Shift, repeated
    {"\x1b[57417u"sv, kKey, 0},        // KP_LEFT
    {"\x1b[57427~"sv, kKey, 0},        // KP_BEGIN
    {"\x1b[E"sv, kKey, 0},
    {"\x1b[1;1:2A"sv, kKey, 0},  // repeat of Up
    // kitty releases whatever the final byte, and lone modifier keys.
    {"\x1b[1;1:3A"sv, kIgnored, 0},
    {"\x1b[1;1:3P"sv, kIgnored, 0},
    {"\x1b[5;1:3~"sv, kIgnored, 0},
    {"\x1b[1;2:3R"sv, kIgnored, 0},
    {"\x1b[57414;129:3u"sv, kIgnored, 0},
    {"\x1b[57441;2:2u"sv, kIgnored, 0},  // left Shift held down
};
constexpr std::size_t kKnownKeyCount = sizeof kKnownKeys / sizeof kKnownKeys[0];

[[noreturn]] void broken(const char *promise, const Bytes &input, std::size_t length,
                         bool interval_expired) {
  std::fprintf(stderr, "key decoder: %s\n  input (%zu bytes, interval %s):", promise, length,
               interval_expired ? "expired" : "running");
  for (std::size_t i = 0; i < length; ++i) std::fprintf(stderr, " %02x", input[i]);
  std::fprintf(stderr, "\n");
  std::abort();
}

bool same(const KeyDecode &a, const KeyDecode &b) {
  return a.status == b.status && a.code == b.code && a.consumed == b.consumed && a.next == b.next;
}

// One call of the decoder on the first `length` bytes of `input` (at least
// one), with every promise of a single answer checked.
KeyDecode decode(const Bytes &input, std::size_t length, bool interval_expired, Within within) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[length]);
  std::copy_n(input.begin(), length, exact.get());
  const KeyDecode d = console::decode_key(exact.get(), length, interval_expired, within);
  if (d.status != kKey && d.status != kIgnored && d.status != kNeedMore)
    broken("status is none of the three", input, length, interval_expired);
  if (d.status != kKey && d.code != 0)
    broken("a code without a key", input, length, interval_expired);
  if (d.status == kKey && d.next != Within::kKey)
    broken("a key inside a report", input, length, interval_expired);
  if (d.status == kNeedMore) {
    if (interval_expired) broken("kNeedMore after the interval", input, length, true);
    if (length >= console::kMaxKeyBytes)
      broken("kNeedMore with kMaxKeyBytes in hand", input, length, false);
    if (d.consumed != 0) broken("kNeedMore consumed bytes", input, length, false);
    return d;
  }
  if (d.consumed < 1 || d.consumed > length)
    broken("consumed none, or more than it was given", input, length, interval_expired);
  // A complete answer is the same once the wait is over.
  if (!interval_expired && !same(console::decode_key(exact.get(), length, true, within), d))
    broken("the interval running out changed a complete answer", input, length, false);
  return d;
}

Bytes without_first(const Bytes &bytes, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(count), bytes.end());
}

// Decodes `stream` as if it all arrived in one burst and checks that each
// answer holds when more bytes past it have come, as they do for a reader
// that receives the burst in larger chunks: an answer that ends what it
// decodes stays the same; one inside a report stays a skip of at least as
// many bytes. Checked with up to kLookAhead more bytes, and with the whole
// rest of the burst.
void check_any_split(const Bytes &stream) {
  Bytes rest = stream;
  Within within = Within::kKey;
  while (!rest.empty()) {
    std::size_t length = 1;
    KeyDecode first = decode(rest, length, false, within);
    while (first.status == kNeedMore && length < rest.size()) {
      within = first.next;
      first = decode(rest, ++length, false, within);
    }
    if (first.status == kNeedMore) {
      within = first.next;
      first = decode(rest, length, true, within);
    }
    std::vector<std::size_t> longer_lengths;
    for (std::size_t more = 1; more <= kLookAhead && length + more < rest.size(); ++more)
      longer_lengths.push_back(length + more);
    if (rest.size() > length) longer_lengths.push_back(rest.size());
    for (std::size_t longer : longer_lengths) {
      const KeyDecode later = decode(rest, longer, false, within);
      const bool holds = first.next == Within::kKey
                             ? same(later, first)
                             : later.status == kIgnored && later.consumed >= first.consumed;
      if (!holds) broken("more bytes arriving changed an answer", rest, longer, false);
    }
    within = first.next;
    rest = without_first(rest, first.consumed);
  }
}

// The terminal as read_key sees it: the stream, with pauses after some
// bytes, and before it the bytes a previous read handed back.
class Terminal {
 public:
  Terminal(const Bytes &stream, std::vector<int> pause_after_ms)
      : stream_(stream), pause_after_ms_(std::move(pause_after_ms)) {}

  static int next_byte(void *context, console::Timeout timeout) {
    return static_cast<Terminal *>(context)->next(timeout);
  }

  void hand_back(const std::uint8_t *bytes, std::size_t length) {
    handed_back_.insert(handed_back_.begin(), bytes, bytes + length);
  }

  bool ended() const { return handed_back_.empty() && delivered_ == stream_.size(); }
  // How far into the stream the bytes used up reach.
  std::size_t position() const { return delivered_ - handed_back_.size(); }
  const Bytes &stream() const { return stream_; }

 private:
  int next(console::Timeout timeout) {
    if (!handed_back_.empty()) {
      const std::uint8_t byte = handed_back_.front();
      handed_back_.erase(handed_back_.begin());
      return byte;
    }
    const bool waiting = !timeout.is_forever();
    if (delivered_ > 0) {
      int &pause = pause_after_ms_[delivered_ - 1];
      if (pause > 0 && waiting && timeout.ms() < pause) {
        pause -= timeout.ms();
        return console::kNoByteInTime;
      }
      pause = 0;
    }
    if (delivered_ == stream_.size())
      return waiting ? console::kNoByteInTime : console::kEndOfInput;
    return stream_[delivered_++];
  }

  const Bytes &stream_;
  std::vector<int> pause_after_ms_;
  Bytes handed_back_;
  std::size_t delivered_ = 0;
};

// One key of read_key, with where its bytes began in the stream.
struct ReadKey {
  bool input_ended;
  std::uint8_t code;
  std::size_t begins_at;
  std::size_t length;
};

// One call of read_key, its surplus handed back as the terminal layer does,
// with its key checked against the decoder's answer for the key's bytes.
ReadKey read_one(Terminal &terminal) {
  const std::size_t before = terminal.position();
  std::uint8_t bytes[console::kMaxKeyBytes];
  const console::KeyRead key = console::read_key({&Terminal::next_byte, &terminal}, bytes);
  const Bytes &stream = terminal.stream();
  if (key.input_ended) {
    if (!terminal.ended()) broken("the input ended early", stream, stream.size(), false);
    return {true, 0, 0, 0};
  }
  if (key.surplus_begin < 1 || key.surplus_begin > key.surplus_end ||
      key.surplus_end > console::kMaxKeyBytes)
    broken("a key's bytes out of bounds", stream, stream.size(), false);
  const Bytes key_bytes(bytes, bytes + key.surplus_begin);
  const KeyDecode alone = decode(key_bytes, key_bytes.size(), true, Within::kKey);
  if (alone.status != kKey || alone.code != key.code || alone.consumed != key_bytes.size())
    broken("read_key's key is not the decoder's answer for its bytes", key_bytes, key_bytes.size(),
           true);
  terminal.hand_back(bytes + key.surplus_begin, key.surplus_end - key.surplus_begin);
  const std::size_t after = terminal.position();
  if (after <= before) broken("read_key used no byte of the stream", stream, stream.size(), false);
  return {false, key.code, after - key_bytes.size(), key_bytes.size()};
}

void fuzz_bursts(const std::uint8_t *data, std::size_t size) {
  Bytes stream;
  std::vector<int> pause_after_ms;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t announced = data[at++];
    const std::size_t burst = std::min<std::size_t>(announced & ~kLongPauseBit, size - at);
    for (std::size_t i = 0; i < burst; ++i) {
      stream.push_back(data[at++]);
      const bool last = i + 1 == burst;
      pause_after_ms.push_back(!last                         ? 0
                               : (announced & kLongPauseBit) ? kLongPauseMs
                                                             : kShortPauseMs);
    }
  }
  check_any_split(stream);
  Terminal terminal(stream, pause_after_ms);
  while (!read_one(terminal).input_ended) {
  }
}

void fuzz_pair(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return;
  const KnownKey &a = kKnownKeys[data[0] % kKnownKeyCount];
  const bool b_is_known = data[1] < kKnownKeyCount;
  Bytes stream(a.bytes.begin(), a.bytes.end());
  if (b_is_known) {
    const std::string_view b = kKnownKeys[data[1]].bytes;
    stream.insert(stream.end(), b.begin(), b.end());
  } else {
    stream.insert(stream.end(), data + 2, data + size);
  }
  check_any_split(stream);
  Terminal terminal(stream, std::vector<int>(stream.size(), 0));
  const ReadKey first = read_one(terminal);
  if (a.status == kKey) {
    if (first.input_ended || first.begins_at != 0 || first.length != a.bytes.size() ||
        first.code != a.code)
      broken("key A not read whole and alone", stream, stream.size(), false);
    return;
  }
  if (!first.input_ended && first.begins_at < a.bytes.size())
    broken("report A not skipped whole", stream, stream.size(), false);
  if (b_is_known && kKnownKeys[data[1]].status == kKey) {
    const KnownKey &b = kKnownKeys[data[1]];
    if (first.input_ended || first.begins_at != a.bytes.size() || first.length != b.bytes.size() ||
        first.code != b.code)
      broken("key B after report A not read whole", stream, stream.size(), false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const bool pair = data[0] % 2 == 1;
  if (pair)
    fuzz_pair(data + 1, size - 1);
  else
    fuzz_bursts(data + 1, size - 1);
  return 0;
}
