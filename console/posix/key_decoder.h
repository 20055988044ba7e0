// Turns the bytes a terminal sends for one key press into the key's 8-bit
// code, and tells apart what the terminal sends that is no key press at
// all: replies to queries, strings, mouse reports, pastes. Pure: no I/O and
// no clock; the caller says whether the wait for further bytes has run out.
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

// How long a report that has begun (a string, a paste) may pause before it
// is taken as ended. Far longer than a key's interval: a long paste can
// arrive in several packets. A report that never ends costs this much
// silence, and never more memory.
constexpr int kReportTimeoutMs = 500;

// Longest key sequence the decoder holds. Far above the longest key report
// a terminal sends (a kitty report with every field filled in stays under
// 64 bytes); a control sequence this long is a report, skipped to its end.
constexpr std::size_t kMaxKeyBytes = 128;

// What the bytes at hand belong to. Reports too long to hold whole are
// consumed piece by piece; the decoder is then told which report it is in
// the middle of.
enum class Within : std::uint8_t {
  kKey,              // a key, or a report short enough to be held whole
  kString,           // OSC, DCS, APC, PM or SOS: up to BEL or ESC '\'
  kPaste,            // bracketed paste: up to ESC [ 201 ~
  kControlSequence,  // a control sequence longer than any key: to its final byte
};

enum class KeyStatus {
  kNeedMore,  // the bytes so far may go on: wait for the next one
  kKey,       // a key press: `code` and `consumed` are set
  kIgnored,   // no key press (a reply, a report, a release, a paste):
              // `consumed` bytes are used up, read on
};

struct KeyDecode {
  KeyStatus status;
  std::uint8_t code;     // the key's code when status is kKey, else 0
  std::size_t consumed;  // bytes of the input that belong to this answer;
                         // 0 with kNeedMore, else 1..length
  Within next;           // what the bytes from `consumed` on belong to
};

// Decodes the first key in `input[0..length)`, which lies `within` what
// the previous answer said. `interval_expired` is true when no byte has
// followed the last one within wait_ms(within); then the answer is never
// kNeedMore. Bytes past `consumed` belong to what `next` says.
KeyDecode decode_key(const std::uint8_t *input, std::size_t length, bool interval_expired,
                     Within within = Within::kKey);

// How long to wait for the next byte when the bytes at hand lie `within`.
constexpr int wait_ms(Within within) {
  return within == Within::kKey ? kEscapeTimeoutMs : kReportTimeoutMs;
}

// How long a byte source may wait for the next byte: a number of
// milliseconds, or for ever. A type of its own, so that no wait can pass
// for one of the source's answers, or one of those for a wait.
class Timeout {
 public:
  constexpr explicit Timeout(int ms) : ms_(ms), forever_(false) {}
  static constexpr Timeout forever() { return Timeout(); }

  constexpr bool is_forever() const { return forever_; }
  // The milliseconds to wait; 0 for forever().
  constexpr int ms() const { return ms_; }

 private:
  constexpr Timeout() : ms_(0), forever_(true) {}

  int ms_;
  bool forever_;
};

// What a byte source answers besides a byte (0-255): no byte came within
// the timeout, or the input ended or failed.
constexpr int kNoByteInTime = -1;
constexpr int kEndOfInput = -2;

// What read_key knows of the bytes still to come when it asks for the next
// one: how far a source that reads in bulk may read ahead of it.
struct Outlook {
  // How many of them read_key takes whatever they are, the one it asks for
  // first: a source may read that many at once and read no further than
  // read_key itself would.
  std::size_t certain;
  // What is being read is no key press, or comes right after one that was
  // none (a reply, a paste, a mouse report): the bytes to come are more
  // likely more of that than a key.
  bool after_report;
};

// How many of the bytes to come read_key takes whatever they are, with the
// bytes at hand `input[0..length)` lying `within`: a bracketed paste cannot
// end before its end marker has come whole, and anywhere else only the
// next byte is certain. At least 1, at most kMostBytesCertain.
std::size_t bytes_certainly_within(const std::uint8_t *input, std::size_t length, Within within);

// The length of a bracketed paste's end marker, ESC [ 2 0 1 ~: the most
// bytes_certainly_within answers.
constexpr std::size_t kMostBytesCertain = 6;

// Where read_key takes its bytes from. `next_byte(context, timeout)`
// returns the next byte, or kNoByteInTime when none arrives within
// `timeout` (never with Timeout::forever()), or kEndOfInput. A source that
// reads ahead is told the Outlook (`look_ahead`, if set) before each.
struct ByteSource {
  int (*next_byte)(void *context, Timeout timeout);
  void *context;
  void (*look_ahead)(void *context, Outlook outlook) = nullptr;
};

struct KeyRead {
  bool input_ended;  // no key: the input ended first
  std::uint8_t code;
  // The key is bytes[0..surplus_begin); bytes[surplus_begin..surplus_end)
  // were read past it (the byte that broke a sequence off) and belong to
  // whatever reads next.
  std::size_t surplus_begin;
  std::size_t surplus_end;
};

// Reads one key into `bytes`, one byte at a time so that nothing of the next
// key is taken (a source that reads ahead has the Outlook to go by). A byte
// more is awaited only while the bytes so far can still grow into a longer
// key or are inside a report; reports that are no key press are skipped
// whole, however long they are.
KeyRead read_key(const ByteSource &source, std::uint8_t (&bytes)[kMaxKeyBytes]);

}  // namespace console

#endif
