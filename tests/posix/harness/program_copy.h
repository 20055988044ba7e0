// A copy of a program in a folder of its own under /tmp, for running it as
// another user (nobody): the build tree may lie in a folder that only its
// owner can reach, such as root's home. Copied byte for byte, it is the
// same program; the folder goes with the copy.
#ifndef ANYKEY_TESTS_POSIX_HARNESS_PROGRAM_COPY_H
#define ANYKEY_TESTS_POSIX_HARNESS_PROGRAM_COPY_H

#include <string>

namespace harness {

class ProgramCopy {
 public:
  // Copies `program`; error() says what failed, if anything did.
  explicit ProgramCopy(const std::string &program);
  ProgramCopy(const ProgramCopy &) = delete;
  ProgramCopy &operator=(const ProgramCopy &) = delete;
  ~ProgramCopy();

  const std::string &path() const { return path_; }
  const std::string &error() const { return error_; }

 private:
  std::string folder_;
  std::string path_;
  std::string error_;
};

}  // namespace harness

#endif
