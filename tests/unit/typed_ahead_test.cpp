#include "typed_ahead.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Cooked settings with these input and local flags, the end-of-file key
// Ctrl-D unless another is given.
termios cooked(tcflag_t iflag, tcflag_t lflag = 0, cc_t end_of_file = 4) {
  termios settings{};
  settings.c_iflag = iflag;
  settings.c_lflag = lflag;
  settings.c_cc[VEOF] = end_of_file;
  return settings;
}

// What a byte queued under the cooked settings was typed as. Where both
// Enter and Ctrl-J could have come out as it, it is Enter.
TEST(TypedAhead, LineBreaksAreReadAsTheKeyTyped) {
  const struct {
    const char *flags;
    tcflag_t iflag;
    std::uint8_t queued;
    std::uint8_t typed;
  } cases[] = {
      {"none", 0, '\r', '\r'},
      {"none", 0, '\n', '\n'},
      {"ICRNL", ICRNL, '\n', '\r'},
      {"ICRNL", ICRNL, '\r', '\r'},
      {"INLCR", INLCR, '\r', '\r'},
      {"INLCR", INLCR, '\n', '\n'},
      {"ICRNL INLCR", ICRNL | INLCR, '\n', '\r'},
      {"ICRNL INLCR", ICRNL | INLCR, '\r', '\n'},
      {"IGNCR", IGNCR, '\n', '\n'},
      {"IGNCR ICRNL", IGNCR | ICRNL, '\n', '\n'},
      {"IGNCR INLCR", IGNCR | INLCR, '\r', '\n'},
      {"IGNCR ICRNL INLCR", IGNCR | ICRNL | INLCR, '\r', '\n'},
      // Flags that translate nothing the way back can tell.
      {"IXON ISTRIP", IXON | ISTRIP, '\n', '\n'},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(int{console::as_typed(c.queued, cooked(c.iflag))}, int{c.typed})
        << "queued " << int{c.queued} << " under " << c.flags;
  }
}

TEST(TypedAhead, OtherBytesAreKeptUnderEveryTranslation) {
  const tcflag_t every_translation = ICRNL | INLCR | IGNCR;
  for (int byte = 0; byte < 256; ++byte) {
    if (byte == '\r' || byte == '\n') continue;
    const auto queued = static_cast<std::uint8_t>(byte);
    EXPECT_EQ(int{console::as_typed(queued, cooked(every_translation))}, byte);
    // Canonical input changes only the NUL the end-of-file key became.
    if (byte == 0) continue;
    EXPECT_EQ(int{console::as_typed(queued, cooked(every_translation, ICANON))}, byte);
  }
}

#ifdef __linux__
// Linux's canonical input keeps the end-of-file key typed ahead as a NUL:
// read, it is that key, whichever it is. A Ctrl-Space
// typed ahead is a NUL too, and cannot be told from it.
TEST(TypedAhead, TheNulCanonicalInputKeepsIsTheEndOfFileKey) {
  const struct {
    const char *settings;
    termios cooked;
    std::uint8_t typed;
  } cases[] = {
      {"ICANON", cooked(ICRNL, ICANON | ECHO), 4},
      {"ICANON, end of file Ctrl-A", cooked(ICRNL, ICANON, 1), 1},
      {"ICANON, no end-of-file key", cooked(ICRNL, ICANON, 0), 0},
      {"raw", cooked(ICRNL, ECHO), 0},
      {"ICANON EXTPROC: nothing edited", cooked(ICRNL, ICANON | EXTPROC), 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(int{console::as_typed(0, c.cooked)}, int{c.typed}) << c.settings;
  }
}
#endif

}  // namespace
