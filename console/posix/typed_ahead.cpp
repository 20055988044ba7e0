#include "typed_ahead.h"

namespace console {
namespace {

constexpr std::uint8_t kCarriageReturn = '\r';
constexpr std::uint8_t kLineFeed = '\n';

}  // namespace

// The line discipline's order (POSIX's General Terminal Interface; the
// same in Linux's n_tty.c and the BSDs' tty.c): a CR is dropped under
// IGNCR, else turned into LF under ICRNL; a LF is turned into CR under
// INLCR.
std::uint8_t as_typed(std::uint8_t queued, tcflag_t iflag) {
  const bool carriage_return_kept = (iflag & (IGNCR | ICRNL)) == 0;
  const bool carriage_return_to_line_feed = (iflag & IGNCR) == 0 && (iflag & ICRNL) != 0;
  const bool line_feed_to_carriage_return = (iflag & INLCR) != 0;
  if (queued == kLineFeed && carriage_return_to_line_feed) return kCarriageReturn;
  if (queued == kCarriageReturn && line_feed_to_carriage_return && !carriage_return_kept)
    return kLineFeed;
  return queued;
}

}  // namespace console
