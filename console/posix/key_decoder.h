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

}  // namespace console

#endif
