#include "mini_shell.h"

#include <grp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "descriptors.h"

namespace harness {
namespace {

constexpr uid_t kNobody = 65534;

// The job's process group, for pass_on_hang_up.
volatile std::sig_atomic_t g_job = 0;

// The terminal hung up (its emulator side closed): as a shell does, the
// job gets SIGHUP, and SIGCONT in case it is stopped, and the shell stays
// to report how the job ends.
void pass_on_hang_up(int) {
  kill(-static_cast<pid_t>(g_job), SIGHUP);
  kill(-static_cast<pid_t>(g_job), SIGCONT);
}

// How long the shell waits for a command before it looks at the job again.
constexpr int kCommandWaitMs = 5;

// What the job's process tells the shell through a close-on-exec pipe
// when it cannot run its program; an exec that works closes the pipe
// instead.
struct StartFailure {
  StartStep step;
  int error;
};

[[noreturn]] void fail_start(int failures, StartStep step) {
  const StartFailure failure = {step, errno};
  (void)!write(failures, &failure, sizeof failure);
  _exit(127);
}

// In the job's own process: its group, its terminal, its streams. Never
// returns; a step that fails is told on `failures`.
[[noreturn]] void exec_job(const Job &job, int failures) {
  setpgid(0, 0);
  if (job.controlling_terminal && !job.background) tcsetpgrp(job.terminal, getpid());
  signal(SIGTTOU, SIG_DFL);
  // SIGQUIT would leave a core file in the working directory.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (job.input >= 0) {
    dup2(job.input, 0);
  } else {
    close(0);
  }
  if (job.output >= 0) {
    dup2(job.output, 1);
    dup2(job.output, 2);
  } else {
    close(1);
    close(2);
  }
  // Root's own groups go too: nobody has none.
  if (job.unprivileged && geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
    fail_start(failures, StartStep::kBecomingNobody);
  }
  execve(job.argv[0], job.argv, job.envp);
  fail_start(failures, StartStep::kExec);
}

// Waits until the job runs its program or has said why it cannot; the
// first report says which.
bool report_start(pid_t program, int failures, int report) {
  StartFailure failure = {StartStep::kNone, 0};
  ssize_t got;
  do {
    got = read(failures, &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(failures);
  const StartReport start = {got == sizeof failure ? -1 : program, failure.step, failure.error};
  return write(report, &start, sizeof start) == sizeof start && start.program > 0;
}

}  // namespace

void run_mini_shell(const Job &job, int report, int commands) {
  // Whatever the test runner ignores or blocks must not reach the program:
  // it would change how signals end it.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    signal(signal_number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (setsid() < 0) _exit(126);
  if (job.controlling_terminal && ioctl(job.terminal, TIOCSCTTY, 0) != 0) _exit(126);
  // Taking the terminal from the background stops a shell too.
  signal(SIGTTOU, SIG_IGN);
  int failures[2];
  if (pipe(failures) != 0) _exit(126);
  const int failure_reader = keep(failures[0]);
  const int failure_writer = keep(failures[1]);
  const pid_t program = fork();
  if (program < 0) _exit(126);
  if (program == 0) exec_job(job, failure_writer);
  close(failure_writer);
  setpgid(program, program);
  g_job = program;
  struct sigaction hang_up = {};
  hang_up.sa_handler = pass_on_hang_up;
  hang_up.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &hang_up, nullptr);
  if (!report_start(program, failure_reader, report)) {
    waitpid(program, nullptr, 0);
    _exit(126);
  }
  for (;;) {
    int status = 0;
    const pid_t changed = waitpid(program, &status, WNOHANG | WUNTRACED | WCONTINUED);
    if (changed < 0 && errno != EINTR) _exit(126);
    if (changed == program) {
      if (write(report, &status, sizeof status) != sizeof status) _exit(126);
      if (WIFEXITED(status) || WIFSIGNALED(status)) _exit(0);
      continue;
    }
    char command = 0;
    if (wait_readable({commands}, kCommandWaitMs) && read(commands, &command, 1) == 1) {
      // fg: the program's group takes the terminal; bg: the shell's does.
      tcsetpgrp(job.terminal, command == kForeground ? program : getpgrp());
      kill(-program, SIGCONT);
    }
  }
}

}  // namespace harness
