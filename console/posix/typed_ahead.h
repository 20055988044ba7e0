// Every key reaches the program through the terminal's input settings,
// which may have changed what it was: Enter's CR turned into LF (ICRNL),
// LF into CR (INLCR), and under canonical input on Linux the end-of-file
// key (Ctrl-D) into a NUL, for keys typed before raw input took over. The
// settings a byte came through tell which, so that it is read as the key it
// was typed as, and a byte that goes back is the key typed, for the same
// settings to translate again. Pure.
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

}  // namespace console

#endif
