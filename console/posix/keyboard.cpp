// The keyboard side of the console on a POSIX terminal: getch.
//
// The key comes from standard input: one raw key when it is a terminal, one
// plain byte when it is a file or a pipe. Input is never flushed. Bytes
// read past the key, and the keys typed behind it, go back into the
// terminal's input once its settings are restored, in the order typed, so
// that the next reader gets them as if they had been typed after the
// prompt ended.
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "console.h"
#include "key_decoder.h"
#include "terminal_restore.h"

namespace {

// Given for end of input and for a read that fails: the code Ctrl-D, the
// end-of-input key, has when a raw terminal delivers it as a key.
constexpr int kEndOfInputKey = 4;

// Linux's terminal input queue holds at most this much. Where more is
// queued, it stays queued rather than being taken out in part.
constexpr std::size_t kQueueCapacity = 4096;

// Signals a key handed back can raise in the foreground process group.
constexpr int kSignalKeySignals[] = {SIGINT, SIGQUIT, SIGTSTP};

// The raw input the key is read in: no echo, no line editing, no signal or
// flow-control keys, Enter as CR. Output settings are left alone.
termios raw_input_from(const termios &settings) {
  termios raw = settings;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP |
                                        BRKINT | PARMRK);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

long long now_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Whether `fd` has a byte (or its end, or an error) to read within
// `timeout_ms`, waiting in the kernel. select rather than poll: poll does
// not work on terminal devices everywhere.
bool readable_within(int fd, int timeout_ms) {
  const long long deadline = now_ms() + timeout_ms;
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval limit{};
    timeval *limit_if_any = nullptr;
    if (timeout_ms != console::kWaitForever) {
      const long long left = std::max(0LL, deadline - now_ms());
      limit.tv_sec = static_cast<time_t>(left / 1000);
      limit.tv_usec = static_cast<suseconds_t>(left % 1000 * 1000);
      limit_if_any = &limit;
    }
    const int ready = select(fd + 1, &readable, nullptr, nullptr, limit_if_any);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;  // the read reports the error
    return ready > 0 && FD_ISSET(fd, &readable);
  }
}

// The next byte of `fd` within `timeout_ms` (or kWaitForever), else
// kNoByteInTime; kEndOfInput at its end or on an error. A descriptor left
// non-blocking by an earlier program is waited on, not taken as failing:
// its flags are shared with other processes and stay as they are.
int read_byte(int fd, int timeout_ms) {
  const bool waiting_forever = timeout_ms == console::kWaitForever;
  const long long deadline = waiting_forever ? 0 : now_ms() + timeout_ms;
  for (;;) {
    if (!waiting_forever) {
      const long long left = std::max(0LL, deadline - now_ms());
      if (!readable_within(fd, static_cast<int>(left))) return console::kNoByteInTime;
    }
    std::uint8_t byte;
    const ssize_t n = read(fd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waiting_forever) readable_within(fd, console::kWaitForever);
      continue;
    }
    return console::kEndOfInput;
  }
}

// Standard input as read_key's byte source, counting what it has read.
struct TerminalInput {
  int fd;
  std::size_t bytes_read;
};

int next_terminal_byte(void *context, int timeout_ms) {
  auto &input = *static_cast<TerminalInput *>(context);
  const int byte = read_byte(input.fd, timeout_ms);
  if (byte >= 0) ++input.bytes_read;
  return byte;
}

std::size_t queued_bytes(int fd) {
  int queued = 0;
  return ioctl(fd, FIONREAD, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

// Whether bytes can be put back into the terminal's input (TIOCSTI). Linux
// may forbid it (dev.tty.legacy_tiocsti=0, or a terminal that is not the
// controlling one) and checks that before it fetches the byte, so asking
// with no byte at all tells without putting anything in: EFAULT means
// allowed. Without TIOCSTI (OpenBSD) nothing can go back.
bool may_hand_back(int fd) {
#ifdef TIOCSTI
  const int saved_errno = errno;
  const bool allowed = ioctl(fd, TIOCSTI, nullptr) != 0 && errno == EFAULT;
  errno = saved_errno;
  return allowed;
#else
  (void)fd;
  return false;
#endif
}

// Takes what is queued behind the key out of the terminal's input, all of
// it or (beyond `capacity`) none; returns how many bytes it took.
std::size_t take_queued(int fd, std::uint8_t *buffer, std::size_t capacity) {
  const std::size_t queued = queued_bytes(fd);
  if (queued > capacity) return 0;
  std::size_t taken = 0;
  while (taken < queued) {
    const ssize_t n = read(fd, buffer + taken, queued - taken);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    taken += static_cast<std::size_t>(n);
  }
  return taken;
}

// Keeps this program from taking the signals that keys handed back raise:
// it has its key already, and they are meant for whoever reads next.
class SignalKeysIgnored {
 public:
  SignalKeysIgnored() {
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < kCount; ++i)
      sigaction(kSignalKeySignals[i], &ignore, &previous_[i]);
  }
  ~SignalKeysIgnored() {
    for (std::size_t i = 0; i < kCount; ++i)
      sigaction(kSignalKeySignals[i], &previous_[i], nullptr);
  }

 private:
  static constexpr std::size_t kCount = sizeof kSignalKeySignals / sizeof(int);
  struct sigaction previous_[kCount];
};

// Puts bytes back into the terminal's input, each taken as if typed now,
// under the settings now in force: Enter ends a line, Backspace erases.
void hand_back(int fd, const std::uint8_t *bytes, std::size_t length) {
#ifdef TIOCSTI
  const SignalKeysIgnored not_for_this_program;
  for (std::size_t i = 0; i < length; ++i) {
    char byte = static_cast<char>(bytes[i]);
    if (ioctl(fd, TIOCSTI, &byte) != 0) return;
  }
#else
  (void)fd, (void)bytes, (void)length;
#endif
}

int read_terminal_key(int fd, const termios &saved) {
  console::enter_raw_input(fd, saved, raw_input_from(saved));
  // Keys typed before the prompt took the terminal have been echoed and
  // edited by it already (from the background, the terminal is not ours
  // yet and what it holds is not counted).
  const std::size_t typed_before =
      console::raw_input_in_force() ? queued_bytes(fd) : 0;
  std::uint8_t bytes[console::kMaxKeyBytes];
  TerminalInput input{fd, 0};
  const console::KeyRead key = console::read_key({next_terminal_byte, &input}, bytes);

  // What was read past the key, then what is queued behind it. Where
  // nothing can go back, nothing more is taken: it stays queued, raw.
  std::uint8_t rest[console::kMaxKeyBytes + kQueueCapacity];
  std::size_t rest_length = 0;
  std::size_t rest_typed_before = 0;
  const bool handing_back = !key.input_ended && may_hand_back(fd);
  if (handing_back) {
    rest_length = key.surplus_end - key.surplus_begin;
    std::memcpy(rest, bytes + key.surplus_begin, rest_length);
    rest_length += take_queued(fd, rest + rest_length, kQueueCapacity);
    const std::size_t rest_begins_at = input.bytes_read - (key.surplus_end - key.surplus_begin);
    if (typed_before > rest_begins_at)
      rest_typed_before = std::min(typed_before - rest_begins_at, rest_length);
  }
  // The keys typed before go back as they were, under raw input; those
  // typed since as if typed now, under the settings restored.
  if (handing_back) hand_back(fd, rest, rest_typed_before);
  console::leave_raw_input();
  if (handing_back) hand_back(fd, rest + rest_typed_before, rest_length - rest_typed_before);
  return key.input_ended ? kEndOfInputKey : key.code;
}

}  // namespace

extern "C" int getch(void) {
  console::install_restore_handlers();
  termios saved;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0)
    return read_terminal_key(STDIN_FILENO, saved);
  const int byte = read_byte(STDIN_FILENO, console::kWaitForever);
  return byte >= 0 ? byte : kEndOfInputKey;
}
