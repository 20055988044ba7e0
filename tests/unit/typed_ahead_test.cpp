#include "typed_ahead.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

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
    EXPECT_EQ(int{console::as_typed(c.queued, c.iflag)}, int{c.typed})
        << "queued " << int{c.queued} << " under " << c.flags;
  }
}

TEST(TypedAhead, OtherBytesAreKeptUnderEveryTranslation) {
  const tcflag_t every_translation = ICRNL | INLCR | IGNCR;
  for (int byte = 0; byte < 256; ++byte) {
    if (byte == '\r' || byte == '\n') continue;
    EXPECT_EQ(int{console::as_typed(static_cast<std::uint8_t>(byte), every_translation)}, byte);
  }
}

}  // namespace
