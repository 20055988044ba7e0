// Turns the bytes a terminal sends for one key press into the key's 8-bit
// code. Pure: no I/O and no clock; the caller says whether the interval for
// further bytes has run out.
#ifndef ANYKEY_CONSOLE_POSIX_KEY_DECODER_H
#define ANYKEY_CONSOLE_POSIX_KEY_DECODER_H

#include <cstddef>
#include <cstdint>

namespace console {

// How long to wait for the next byte of a key before taking what has come
// as the whole key. A terminal sends the bytes of one key in a single burst
// (well under a millisecond apart, even over ssh, where they travel in one
// packet), whereas a person cannot type two keys this close together. Short
// enough that a lone Escape feels immediate.
constexpr int kEscapeTimeoutMs = 25;

// Longest key sequence the decoder waits for; a longer one is cut off here.
// Far above the longest key report a terminal sends (a kitty report with
// every field filled in stays under 64 bytes).
constexpr std::size_t kMaxKeyBytes = 128;

enum class KeyStatus {
  kNeedMore,  // the bytes so far may be the start of a longer key
  kKey,       // a key press: `code` and `consumed` are set
  kIgnored,   // a report that is no key press (a key release, a focus
              // change): `consumed` bytes are used up, read on
};

struct KeyDecode {
  KeyStatus status;
  std::uint8_t code;     // the key's code when status is kKey, else 0
  std::size_t consumed;  // bytes of the input that belong to this key;
                         // 0 with kNeedMore, else 1..length
};

// Decodes the first key in `input[0..length)`. `interval_expired` is true
// when no byte has followed the last one within kEscapeTimeoutMs; then the
// answer is never kNeedMore. Bytes past `consumed` belong to the next key.
KeyDecode decode_key(const std::uint8_t *input, std::size_t length,
                     bool interval_expired);

// Where read_key takes its bytes from. `next_byte(context, within_interval)`
// returns the next byte (0-255). Asked with `within_interval`, it gives up
// with kNoByteInTime when none arrives within kEscapeTimeoutMs; otherwise
// it waits as long as it takes. kEndOfInput: the input ended or failed.
constexpr int kNoByteInTime = -1;
constexpr int kEndOfInput = -2;

struct ByteSource {
  int (*next_byte)(void *context, bool within_interval);
  void *context;
};

struct KeyRead {
  bool input_ended;  // no key: the input ended first
  std::uint8_t code;
  // bytes[surplus_begin..surplus_end) were read past the key (the byte that
  // broke a sequence off); they belong to whatever reads next.
  std::size_t surplus_begin;
  std::size_t surplus_end;
};

// Reads one key into `bytes`, one byte at a time so that nothing of the next
// key is taken. A byte more is awaited only while the bytes so far can
// still grow into a longer key; reports that are no key press are skipped.
KeyRead read_key(const ByteSource &source, std::uint8_t (&bytes)[kMaxKeyBytes]);

}  // namespace console

#endif
