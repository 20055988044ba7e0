// libFuzzer target for console::decode_key.
//
// It drives the decoder the way the terminal reader does and aborts, with a
// line naming the broken promise, as soon as an answer breaks the decoder's
// contract (key_decoder.h). AddressSanitizer catches reads outside the bytes
// handed over: every call gets a heap block of exactly `length` bytes.
//
// The first byte of an input picks what the rest means:
//
//   even: bursts. Then come bursts of bytes, each a length byte followed by
//         that many bytes (the last one may be cut short). Within a burst
//         the bytes follow each other well inside kEscapeTimeoutMs; between
//         two bursts the interval runs out. Example: 00 01 1b 02 5b 41 is
//         Escape, a pause, then "[A".
//   odd:  a pair of keys. Byte 1 picks key A from kKnownKeys; byte 2 picks
//         key B from kKnownKeys, or, when it is past the table's end, B is
//         the rest of the input as it is. A and B arrive in one burst, and
//         A must be read whole and alone, whatever B is.
//
// Termination: decode_key must return (libFuzzer's -timeout catches one that
// hangs), and the reader loops below end because every answer other than
// kNeedMore consumes at least one byte, which is checked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "key_decoder.h"

namespace {

using namespace std::string_view_literals;
using console::KeyDecode;
using console::KeyStatus;
using Bytes = std::vector<std::uint8_t>;

constexpr KeyStatus kKey = KeyStatus::kKey;
constexpr KeyStatus kIgnored = KeyStatus::kIgnored;
constexpr KeyStatus kNeedMore = KeyStatus::kNeedMore;

// How many bytes past a key's first answer the split check feeds one at a
// time; beyond that it feeds only the whole rest of the burst at once.
constexpr std::size_t kLookAhead = 8;

// Byte strings that a terminal sends for one key press (or one report that
// is no key), and what they decode to when followed by anything at all.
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
    {"\x1b" "a"sv, kKey, 0},  // Alt+a
    {"\x1b\x1b[A"sv, kKey, 0},  // Alt+Up
    {"\x1b\xc3\xa9"sv, kKey, 0},  // Alt+e-acute
    {"\x1b[A"sv, kKey, 0},
    {"\x1bOP"sv, kKey, 0},
    {"\x1b[1;5C"sv, kKey, 0},
    {"\x1b[15~"sv, kKey, 0},
    {"\x1b[[A"sv, kKey, 0},  // Linux console F1
    {"\x1b[2$"sv, kKey, 0},  // rxvt Shift+Insert
    {"\x1b[11^"sv, kKey, 0},  // rxvt Ctrl+F1
    {"\x1b[2@"sv, kKey, 0},  // rxvt Ctrl+Shift+Insert
    {"\x1b[M !!"sv, kKey, 0},  // mouse report: three raw bytes after ESC [ M
    {"\x1b[M#\x80\xff"sv, kKey, 0},
    {"\x1b[<0;10;5M"sv, kKey, 0},  // SGR mouse report
    {"\x1b[97u"sv, kKey, 'a'},  // kitty keyboard protocol
    {"\x1b[27u"sv, kKey, 27},
    {"\x1b[99;5u"sv, kKey, 3},
    {"\x1b[97;1:3u"sv, kIgnored, 0},  // key release
    {"\x1b[27;5;99~"sv, kKey, 3},  // xterm modifyOtherKeys Ctrl-C
    {"\x1b[I"sv, kIgnored, 0},  // focus in
    {"\xc3\xa9"sv, kKey, 0xE9},
    {"\xe2\x82\xac"sv, kKey, 0},
    {"\xf0\x9f\x98\x80"sv, kKey, 0},
    {"\x80"sv, kKey, 0x80},  // bytes that start no UTF-8 character
    {"\xc0"sv, kKey, 0xC0},
    {"\xff"sv, kKey, 0xFF},
};
constexpr std::size_t kKnownKeyCount = sizeof kKnownKeys / sizeof kKnownKeys[0];

[[noreturn]] void broken(const char *promise, const Bytes &input, std::size_t length,
                         bool interval_expired) {
  std::fprintf(stderr, "key decoder: %s\n  input (%zu bytes, interval %s):", promise,
               length, interval_expired ? "expired" : "running");
  for (std::size_t i = 0; i < length; ++i) std::fprintf(stderr, " %02x", input[i]);
  std::fprintf(stderr, "\n");
  std::abort();
}

bool same(const KeyDecode &a, const KeyDecode &b) {
  return a.status == b.status && a.code == b.code && a.consumed == b.consumed;
}

// One call of the decoder on the first `length` bytes of `input` (at least
// one), with every promise of a single answer checked.
KeyDecode decode(const Bytes &input, std::size_t length, bool interval_expired) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[length]);
  std::copy_n(input.begin(), length, exact.get());
  const KeyDecode d = console::decode_key(exact.get(), length, interval_expired);
  if (d.status != kKey && d.status != kIgnored && d.status != kNeedMore)
    broken("status is none of the three", input, length, interval_expired);
  if (d.status != kKey && d.code != 0)
    broken("a code without a key", input, length, interval_expired);
  if (d.status == kNeedMore) {
    if (interval_expired) broken("kNeedMore after the interval", input, length, true);
    if (length >= console::kMaxKeyBytes)
      broken("kNeedMore with kMaxKeyBytes in hand", input, length, false);
    if (d.consumed != 0) broken("kNeedMore consumed bytes", input, length, false);
    return d;
  }
  if (d.consumed < 1 || d.consumed > length)
    broken("consumed none, or more than it was given", input, length, interval_expired);
  // A key complete without waiting is the same key once the wait is over.
  if (!interval_expired && !same(console::decode_key(exact.get(), length, true), d))
    broken("the interval running out changed a complete answer", input, length, false);
  return d;
}

Bytes without_first(const Bytes &bytes, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(count), bytes.end());
}

// Reads `stream` as the terminal reader does: one byte more at a time while
// the decoder asks for more, giving the decoder the expired interval when
// no byte came in time, dropping ignored reports. gap_after[i] is true when
// the interval runs out after stream[i]; the stream's end is a gap too.
std::vector<KeyDecode> read_with_timing(const Bytes &stream,
                                        const std::vector<bool> &gap_after) {
  std::vector<KeyDecode> answers;
  Bytes pending;  // received, not yet consumed
  std::size_t received = 0;
  while (received < stream.size() || !pending.empty()) {
    if (pending.empty()) pending.push_back(stream[received++]);
    KeyDecode d = decode(pending, pending.size(), false);
    if (d.status == kNeedMore) {
      const bool interval_ran_out = received == stream.size() || gap_after[received - 1];
      if (!interval_ran_out) {
        pending.push_back(stream[received++]);
        continue;
      }
      d = decode(pending, pending.size(), true);
    }
    answers.push_back(d);
    pending = without_first(pending, d.consumed);
  }
  return answers;
}

// Reads `stream` as if it all arrived in one burst, and checks that each
// answer stays the same when more bytes past its first answer have come: a
// reader that receives the burst in chunks larger than a byte sees longer
// inputs for the same key. Checked with up to kLookAhead more bytes, and
// with the whole rest of the burst.
std::vector<KeyDecode> read_in_any_split(const Bytes &stream) {
  std::vector<KeyDecode> answers;
  Bytes rest = stream;
  while (!rest.empty()) {
    std::size_t length = 1;
    KeyDecode first = decode(rest, length, false);
    while (first.status == kNeedMore && length < rest.size())
      first = decode(rest, ++length, false);
    if (first.status == kNeedMore) first = decode(rest, length, true);
    std::vector<std::size_t> longer_lengths;
    for (std::size_t more = 1; more <= kLookAhead && length + more < rest.size(); ++more)
      longer_lengths.push_back(length + more);
    if (rest.size() > length) longer_lengths.push_back(rest.size());
    for (std::size_t longer : longer_lengths) {
      if (!same(decode(rest, longer, false), first))
        broken("more bytes arriving changed a complete answer", rest, longer, false);
    }
    answers.push_back(first);
    rest = without_first(rest, first.consumed);
  }
  return answers;
}

void fuzz_bursts(const std::uint8_t *data, std::size_t size) {
  Bytes stream;
  std::vector<bool> gap_after;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t announced = data[at++];
    const std::size_t burst = std::min(announced, size - at);
    for (std::size_t i = 0; i < burst; ++i) {
      stream.push_back(data[at++]);
      gap_after.push_back(i + 1 == burst);
    }
  }
  read_with_timing(stream, gap_after);
  read_in_any_split(stream);
}

void expect_known(const KeyDecode &d, const KnownKey &known, const Bytes &stream,
                  const char *which) {
  const bool as_known = d.status == known.status && d.code == known.code &&
                        d.consumed == known.bytes.size();
  if (!as_known) {
    std::fprintf(stderr, "key %s read as status %d code %d consumed %zu\n", which,
                 static_cast<int>(d.status), d.code, d.consumed);
    broken("a known key not read whole and alone", stream, stream.size(), false);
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
  const std::vector<KeyDecode> answers = read_in_any_split(stream);
  expect_known(answers[0], a, stream, "A");
  if (b_is_known) {
    if (answers.size() != 2) broken("key B not read as one answer", stream, stream.size(), false);
    expect_known(answers[1], kKnownKeys[data[1]], stream, "B");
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
