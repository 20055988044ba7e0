// File descriptors as the harness and the programs it starts share them.
#ifndef ANYKEY_TESTS_POSIX_HARNESS_DESCRIPTORS_H
#define ANYKEY_TESTS_POSIX_HARNESS_DESCRIPTORS_H

#include <initializer_list>
#include <string>

namespace harness {

// Moves `fd` above 2 and marks it close-on-exec, so that it can never
// collide with the 0, 1 and 2 being set up for a program. -1 stays -1.
int keep(int fd);

// Waits at most `timeout_ms` for one of `fds` (-1: none) to be readable,
// and says whether one is.
bool wait_readable(std::initializer_list<int> fds, int timeout_ms);

// What `fd` has until its end or, if it does not block, until it has no
// more for now.
std::string read_rest(int fd);

// A file no name leads to, holding `content`, at offset 0; -1 on failure.
int anonymous_file(const std::string &content);

}  // namespace harness

#endif
