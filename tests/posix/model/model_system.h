// Included ahead of every console source the model builds (-include): the
// system's headers first, as the sources would include them, then each
// system call they make redirected to the simulated kernel (kernel.cpp).
//
// The redirections are function-like macros, so `struct sigaction` stays
// the system's type while `sigaction(...)` becomes the model's call. The
// model's calls have names of their own, so nothing clashes with the C
// library's declarations (their __THROW, noexcept in C++).
//
// A call named here that the kernel does not implement has no definition,
// and the link fails. A call not named here would reach the real system:
// the model's build holds the objects' undefined symbols to a list
// (check_calls.sh), so that fails the build too.
#ifndef ANYKEY_TESTS_POSIX_MODEL_MODEL_SYSTEM_H
#define ANYKEY_TESTS_POSIX_MODEL_MODEL_SYSTEM_H

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/signalfd.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

ssize_t model_read(int fd, void *buffer, std::size_t size);
ssize_t model_write(int fd, const void *bytes, std::size_t length);
int model_select(int count, fd_set *readable, fd_set *writable, fd_set *failed, timeval *limit);
int model_pselect(int count, fd_set *readable, fd_set *writable, fd_set *failed,
                  const timespec *limit, const sigset_t *mask);
int model_poll(pollfd *fds, nfds_t count, int timeout_ms);
int model_tcgetattr(int fd, termios *settings);
int model_tcsetattr(int fd, int when, const termios *settings);
int model_tcflush(int fd, int queue);
pid_t model_tcgetpgrp(int fd);
int model_tcsetpgrp(int fd, pid_t group);
pid_t model_tcgetsid(int fd);
pid_t model_getpgrp();
pid_t model_getpid();
pid_t model_getsid(pid_t pid);
int model_kill(pid_t pid, int signal_number);
int model_killpg(pid_t group, int signal_number);
int model_raise(int signal_number);
int model_sigaction(int signal_number, const struct sigaction *action, struct sigaction *previous);
int model_sigprocmask(int how, const sigset_t *set, sigset_t *previous);
int model_pthread_sigmask(int how, const sigset_t *set, sigset_t *previous);
int model_sigpending(sigset_t *set);
int model_sigsuspend(const sigset_t *mask);
int model_signalfd(int fd, const sigset_t *mask, int flags);
int model_ioctl(int fd, unsigned long request, ...);
int model_fcntl(int fd, int command, ...);
int model_isatty(int fd);
int model_open(const char *path, int flags, ...);
int model_close(int fd);
int model_dup(int fd);
int model_dup2(int fd, int to);
long model_fpathconf(int fd, int name);
int model_clock_gettime(clockid_t clock, timespec *now);
int model_nanosleep(const timespec *duration, timespec *left);
int model_atexit(void (*function)());
[[noreturn]] void model_exit(int status);
[[noreturn]] void model__exit(int status);
[[noreturn]] void model_abort();
namespace std {
using ::model_abort;
using ::model_atexit;
using ::model_exit;
}  // namespace std

#define read(...) model_read(__VA_ARGS__)
#define write(...) model_write(__VA_ARGS__)
#define select(...) model_select(__VA_ARGS__)
#define pselect(...) model_pselect(__VA_ARGS__)
#define poll(...) model_poll(__VA_ARGS__)
#define tcgetattr(...) model_tcgetattr(__VA_ARGS__)
#define tcsetattr(...) model_tcsetattr(__VA_ARGS__)
#define tcflush(...) model_tcflush(__VA_ARGS__)
#define tcgetpgrp(...) model_tcgetpgrp(__VA_ARGS__)
#define tcsetpgrp(...) model_tcsetpgrp(__VA_ARGS__)
#define tcgetsid(...) model_tcgetsid(__VA_ARGS__)
#define getpgrp(...) model_getpgrp(__VA_ARGS__)
#define getpid(...) model_getpid(__VA_ARGS__)
#define getsid(...) model_getsid(__VA_ARGS__)
#define kill(...) model_kill(__VA_ARGS__)
#define killpg(...) model_killpg(__VA_ARGS__)
#define raise(...) model_raise(__VA_ARGS__)
#define sigaction(...) model_sigaction(__VA_ARGS__)
#define sigprocmask(...) model_sigprocmask(__VA_ARGS__)
#define pthread_sigmask(...) model_pthread_sigmask(__VA_ARGS__)
#define sigpending(...) model_sigpending(__VA_ARGS__)
#define sigsuspend(...) model_sigsuspend(__VA_ARGS__)
#define signalfd(...) model_signalfd(__VA_ARGS__)
#define ioctl(...) model_ioctl(__VA_ARGS__)
#define fcntl(...) model_fcntl(__VA_ARGS__)
#define isatty(...) model_isatty(__VA_ARGS__)
#define open(...) model_open(__VA_ARGS__)
#define close(...) model_close(__VA_ARGS__)
#define dup(...) model_dup(__VA_ARGS__)
#define dup2(...) model_dup2(__VA_ARGS__)
#define fpathconf(...) model_fpathconf(__VA_ARGS__)
#define clock_gettime(...) model_clock_gettime(__VA_ARGS__)
#define nanosleep(...) model_nanosleep(__VA_ARGS__)
#define atexit(...) model_atexit(__VA_ARGS__)
#define exit(...) model_exit(__VA_ARGS__)
#define _exit(...) model__exit(__VA_ARGS__)
#define abort(...) model_abort(__VA_ARGS__)

#endif
