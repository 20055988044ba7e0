#include "typed_ahead.h"

namespace console {
namespace {

constexpr std::uint8_t kCarriageReturn = '\r';
constexpr std::uint8_t kLineFeed = '\n';
constexpr std::uint8_t kNul = 0;

// Linux's canonical input keeps the end-of-file character as a NUL that
// ends the line (n_tty.c's __DISABLED_CHAR), which a raw reader then gets;
// the BSDs and xnu keep the character itself.
#ifdef __linux__
constexpr bool kEndOfFileQueuedAsNul = true;
#else
constexpr bool kEndOfFileQueuedAsNul = false;
#endif

// The end-of-file character for the NUL that canonical input stood it as;
// any other byte as it is. Under EXTPROC the line discipline edits nothing.
std::uint8_t end_of_file_as_typed(std::uint8_t queued, const termios &cooked) {
  tcflag_t editing = ICANON;
#ifdef EXTPROC
  editing |= EXTPROC;
#endif
  const bool canonical = (cooked.c_lflag & editing) == ICANON;
  return kEndOfFileQueuedAsNul && canonical && queued == kNul ? cooked.c_cc[VEOF] : queued;
}

}  // namespace

// The line discipline's order (POSIX's General Terminal Interface; the
// same in Linux's n_tty.c and the BSDs' tty.c): a CR is dropped under
// IGNCR, else turned into LF under ICRNL; a LF is turned into CR under
// INLCR.
std::uint8_t as_typed(std::uint8_t queued, const termios &cooked) {
  const tcflag_t iflag = cooked.c_iflag;
  const bool carriage_return_kept = (iflag & (IGNCR | ICRNL)) == 0;
  const bool carriage_return_to_line_feed = (iflag & IGNCR) == 0 && (iflag & ICRNL) != 0;
  const bool line_feed_to_carriage_return = (iflag & INLCR) != 0;
  if (queued == kLineFeed && carriage_return_to_line_feed) return kCarriageReturn;
  if (queued == kCarriageReturn && line_feed_to_carriage_return && !carriage_return_kept)
    return kLineFeed;
  return end_of_file_as_typed(queued, cooked);
}

}  // namespace console
