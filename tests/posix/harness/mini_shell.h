// A job-control shell cut down to what the tests need. It runs in a child
// of its own as a session leader, takes the pseudo-terminal as its
// controlling terminal, starts the program as a job (a process group of
// its own), reports every wait status of it (exit, signal, stop, continue)
// and takes `fg` and `bg`; when the terminal hangs up it passes SIGHUP on
// to the job, with SIGCONT, as shells do. A shell of its own is needed for stop and
// continue: the kernel discards SIGTSTP for a process group whose parent
// is outside its session.
#ifndef ANYKEY_TESTS_POSIX_HARNESS_MINI_SHELL_H
#define ANYKEY_TESTS_POSIX_HARNESS_MINI_SHELL_H

#include <sys/types.h>

namespace harness {

// The commands the shell takes on its command pipe, one byte each.
// kForeground, as `fg`: the job's process group becomes the terminal's
// foreground, and is continued. kBackground, as `bg`: the shell keeps the
// foreground, and the job is continued behind it.
constexpr char kForeground = 'f';
constexpr char kBackground = 'b';

// What the shell starts, and how.
struct Job {
  char **argv;
  char **envp;
  int terminal;               // the pseudo-terminal's program side
  int input;                  // becomes standard input; -1: closed
  int output;                 // becomes standard output and error; -1: closed
  bool controlling_terminal;  // the terminal becomes the session's
  bool background;            // a job of its own, not the foreground one
  bool unprivileged;          // run as nobody when the harness runs as root
};

// What can keep the job from starting, in the order it is done.
enum class StartStep : int {
  kNone,            // started: the program runs
  kBecomingNobody,  // setgroups, setgid or setuid, for an unprivileged job
  kExec,            // execve of the program
};

// The shell's first report. A job that cannot start (say, nobody cannot
// reach the program) is told at once, not taken for a slow one.
struct StartReport {
  pid_t program;     // the job's process id; -1 when it did not start
  StartStep failed;  // kNone when it started
  int error;         // the errno of the step that failed
};

// Runs the shell in the calling process, a child that has closed
// everything of the harness's but `job`'s descriptors, `report` and
// `commands`. It writes a StartReport to `report` once the job runs its
// program or has failed to, then each of the job's wait statuses, each one
// int, and reads commands from `commands`. Never returns.
[[noreturn]] void run_mini_shell(const Job &job, int report, int commands);

}  // namespace harness

#endif
