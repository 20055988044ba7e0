#include "program_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "descriptors.h"

namespace harness {
namespace {

// Every user may search the folder and run the copy; none but its owner
// may list or change either.
constexpr mode_t kFolderMode = 0711;
constexpr mode_t kCopyMode = 0755;

// Empty when all of `from` went to `to`, else what failed.
std::string copy_bytes(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got == 0) return "";
    if (got < 0) return std::string("read: ") + std::strerror(errno);
    if (write(to, buffer, static_cast<std::size_t>(got)) != got) {
      return std::string("write: ") + std::strerror(errno);
    }
  }
}

}  // namespace

ProgramCopy::ProgramCopy(const std::string &program) {
  char folder[] = "/tmp/anykey-program-XXXXXX";
  if (mkdtemp(folder) == nullptr || chmod(folder, kFolderMode) != 0) {
    error_ = std::string("no folder for a copy of ") + program + ": " + std::strerror(errno);
    return;
  }
  folder_ = folder;
  const std::size_t slash = program.rfind('/');
  path_ = folder_ + "/" + (slash == std::string::npos ? program : program.substr(slash + 1));
  const int from = keep(open(program.c_str(), O_RDONLY));
  const int to = keep(open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, kCopyMode));
  if (from < 0 || to < 0) {
    error_ = "no copy of " + program + " in " + folder_ + ": " + std::strerror(errno);
  } else {
    error_ = copy_bytes(from, to);
    // Whatever the umask took away.
    if (error_.empty() && fchmod(to, kCopyMode) != 0) error_ = std::strerror(errno);
    if (!error_.empty()) error_ = "copying " + program + ": " + error_;
  }
  if (from >= 0) close(from);
  if (to >= 0) close(to);
}

ProgramCopy::~ProgramCopy() {
  if (folder_.empty()) return;
  unlink(path_.c_str());
  rmdir(folder_.c_str());
}

}  // namespace harness
