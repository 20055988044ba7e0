#include "descriptors.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace harness {

int keep(int fd) {
  if (fd < 0) return fd;
  const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return kept;
}

// select rather than poll: macOS's poll does not work on terminal devices.
bool wait_readable(std::initializer_list<int> fds, int timeout_ms) {
  fd_set readable;
  FD_ZERO(&readable);
  int highest = -1;
  for (const int fd : fds) {
    if (fd < 0) continue;
    FD_SET(fd, &readable);
    highest = std::max(highest, fd);
  }
  timeval limit{};
  limit.tv_usec = timeout_ms * 1000;
  return select(highest + 1, &readable, nullptr, nullptr, &limit) > 0;
}

std::string read_rest(int fd) {
  std::string rest;
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    rest.append(buffer, static_cast<std::size_t>(n));
  }
  return rest;
}

int anonymous_file(const std::string &content) {
  char path[] = "/tmp/anykey-e2e-XXXXXX";
  const int fd = keep(mkstemp(path));
  unlink(path);
  if (!content.empty() &&
      write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    return -1;
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace harness
