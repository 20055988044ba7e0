// A console event while the program waits: it puts the input mode back and
// then ends the way the console's default handler ends a program. Wine
// cannot raise Ctrl-Break, so Ctrl-C stands in for it; the driver ignores
// it itself.
#include "harness.h"

namespace driver {
namespace {

constexpr Case kEventCases[] = {
    {.name = "Ctrl-C event while waiting", .exit_status = kStatusOfDefaultHandler},
};

}  // namespace

constinit const Group kEventGroup = make_group(L"events", kEventCases, raise_ctrl_c);

}  // namespace driver
