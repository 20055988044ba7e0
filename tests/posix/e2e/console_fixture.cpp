// A program of the console's own, for what the prompt alone does not show.
//
//   console_fixture format       cprintf's directives, then text longer than
//                                its stack buffer; exits 0 when each call
//                                reported the bytes it wrote
//   console_fixture descriptors  exits 0 when standard input is still closed
//                                after the console has set itself up
//   console_fixture fault        writes in colour, then writes to memory it
//                                may not: a fault of its own (SIGSEGV)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "console.h"

namespace {

constexpr int kRuns = 60;  // of the ten digits: 600 bytes in one call

int format() {
  textcolor(9);
  const char expected[] = "-42|text|Z|beef|  3.14|%";
  if (cprintf("%d|%s|%c|%x|%6.2f|%%", -42, "text", 'Z', 0xbeef, 3.14159) !=
      static_cast<int>(std::strlen(expected)))
    return 1;
  if (cprintf("\r\n") != 2) return 1;
  std::string digits;
  for (int run = 0; run < kRuns; ++run) digits += "0123456789";
  return cprintf("%s", digits.c_str()) == static_cast<int>(digits.size()) ? 0 : 1;
}

int descriptors() {
  cprintf("%s", "");
  return fcntl(0, F_GETFD) == -1 && errno == EBADF ? 0 : 1;
}

// A page that may not be written, rather than a null pointer, which the
// undefined-behaviour sanitizer would stop at before the kernel does.
int fault() {
  textcolor(9);
  cprintf("%s", "faulting");
  const long page = sysconf(_SC_PAGESIZE);
  void *locked =
      mmap(nullptr, static_cast<std::size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (locked == MAP_FAILED) return 1;
  *static_cast<volatile char *>(locked) = 1;
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "format") return format();
  if (mode == "descriptors") return descriptors();
  if (mode == "fault") return fault();
  return 2;
}
