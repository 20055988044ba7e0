// Keys typed before raw input took over have come through the terminal's
// cooked settings, which may have changed what they were: Enter's CR turned
// into LF (ICRNL), LF into CR (INLCR), and under canonical input on Linux
// the end-of-file key (Ctrl-D) into a NUL. Those settings tell which, so
// that the key typed ahead is read as the key it was typed as, and what
// goes back reaches the next reader as it would have. Pure.
#ifndef ANYKEY_CONSOLE_POSIX_TYPED_AHEAD_H
#define ANYKEY_CONSOLE_POSIX_TYPED_AHEAD_H

#include <termios.h>

#include <cstdint>

namespace console {

// The byte that was typed, for a byte `queued` under the settings `cooked`
// in force while it was typed. Bytes no setting translates come back as
// they are. Where either of two keys could have been typed, it is the one
// people type ahead: a LF under ICRNL is Enter (not Ctrl-J), a NUL under
// canonical input the end-of-file key (not Ctrl-Space).
std::uint8_t as_typed(std::uint8_t queued, const termios &cooked);

// The byte that goes back into the terminal's input for one `queued` under
// `cooked`: as the terminal had it, line breaks included, but for the
// end-of-file key, which goes back as itself rather than as the NUL that
// stood for it.
std::uint8_t as_handed_back(std::uint8_t queued, const termios &cooked);

}  // namespace console

#endif
