// Keys typed before raw input took over have come through the terminal's
// cooked settings, which may have changed what they were: Enter's CR turned
// into LF (ICRNL), LF into CR (INLCR). Those settings tell which, so that
// the key typed ahead is read as the key it was typed as. Pure.
#ifndef ANYKEY_CONSOLE_POSIX_TYPED_AHEAD_H
#define ANYKEY_CONSOLE_POSIX_TYPED_AHEAD_H

#include <termios.h>

#include <cstdint>

namespace console {

// The byte that was typed, for a byte `queued` under the input flags
// `iflag` (c_iflag) in force while it was typed. Bytes no flag translates
// come back as they are. Where either could have been typed (a LF under
// ICRNL is Enter or Ctrl-J), it is Enter, the key people type ahead.
std::uint8_t as_typed(std::uint8_t queued, tcflag_t iflag);

}  // namespace console

#endif
