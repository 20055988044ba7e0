// Where the prompt goes and in what attribute. The attribute comes from the
// cell under the cursor (never from the console's current attribute, nor
// from the cells around it): background kept, bit 7 and the COMMON_LVB bits
// cleared, foreground 9. The line feeds scroll the whole buffer at its
// bottom row, and the prompt wraps at its last column.
#include "harness.h"

namespace driver {
namespace {

// Enter queued, the prompt as given.
constexpr Case screen_case(const char *name, Screen screen, Prompt prompt) {
  return {.name = name, .screen = screen, .events = {kEnter}, .exit_status = 13, .prompt = prompt};
}

constexpr WORD kReverseGrid = COMMON_LVB_REVERSE_VIDEO | COMMON_LVB_GRID_HORIZONTAL;

// Screen: columns rows attribute row column.
// Prompt: row attribute scrolled cursor_row cursor_column.
constexpr Case kScreenCases[] = {
// The layouts the MS-DOS tests check too (tests/layout_cases.cmake).
#include "shared_layouts.inc"

    // Only a Windows console has the COMMON_LVB bits, and 52 columns.
    screen_case("attribute 17 underscored", {80, 25, COMMON_LVB_UNDERSCORE | 0x17, 4, 1},
                {6, 0x19, 0, 6, 52}),
    screen_case("attribute CF reversed", {80, 25, kReverseGrid | 0xCF, 7, 9}, {9, 0x49, 0, 9, 52}),
    screen_case("52 columns end at the margin", {52, 25, 0x07, 5, 0}, {7, 0x09, 0, 8, 0}),
    screen_case("52 columns at the bottom", {52, 25, 0x07, 24, 7}, {23, 0x09, 3, 24, 0}),
};

}  // namespace

constinit const Group kScreenGroup = make_group(L"screen", kScreenCases);

}  // namespace driver
