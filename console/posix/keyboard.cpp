// The keyboard side of the console on a POSIX terminal: getch.
//
// The key comes from standard input: one raw key when it is a terminal, one
// plain byte when it is a file or a pipe. Input is never flushed. Bytes
// read past the key, and the keys typed behind it, go back into the
// terminal's input once its settings are restored, in the order typed, so
// that the next reader gets them as if they had been typed after the
// prompt ended; where the system's rules do not let them go back, nothing
// past the key is read.
#include <fcntl.h>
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
#include "restore_setup.h"
#include "signal_restore.h"
#include "typed_ahead.h"

// Bytes go back (TIOCSTI) only on the systems whose rules for it are known
// from their own tty code: Linux (drivers/tty/tty_io.c), macOS (xnu's
// bsd/kern/tty.c), FreeBSD and NetBSD (sys/kern/tty.c). Anywhere else, and
// on OpenBSD, which has no TIOCSTI, nothing past the key is read.
#if defined(TIOCSTI) && \
    (defined(__linux__) || defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__))
#define ANYKEY_HANDS_BACK 1
#endif

namespace {

// Given for end of input and for a read that fails: the code Ctrl-D, the
// end-of-input key, has when a raw terminal delivers it as a key.
constexpr int kEndOfInputKey = 4;

// The most of the terminal's input queue taken out to go back: Linux's
// line discipline holds 4096 bytes (N_TTY_BUF_SIZE in n_tty.c). There
// fpathconf answers 255, the MAX_INPUT of <linux/limits.h>, not the size
// of the queue; elsewhere the system's answer is taken (xnu's queue is
// 1024 bytes). Where more is queued, it stays queued rather than being
// taken out in part.
constexpr std::size_t kLargestQueue = 4096;

// Signals a key handed back can raise in the foreground process group.
constexpr int kSignalKeySignals[] = {SIGINT, SIGQUIT, SIGTSTP};

// The raw input the key is read in: no echo, no line editing, no signal or
// flow-control keys, Enter as CR. Output settings are left alone.
termios raw_input_from(const termios &settings) {
  termios raw = settings;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

long long now_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One wait in the kernel for `fd` to have a byte (or its end, or an error)
// to read, for at most `limit` (null: no limit), that carries out a stop
// asked for meanwhile (console::select_input). Returns select's answer: -1
// with EINTR when a signal or a stop came first.
int select_readable(int fd, timeval *limit) { return console::select_input(fd, limit); }

// Whether `fd` has a byte to read within `timeout_ms`; signals in between
// do not shorten the wait.
bool readable_within(int fd, int timeout_ms) {
  const long long deadline = now_ms() + timeout_ms;
  for (;;) {
    const long long left = std::max(0LL, deadline - now_ms());
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(left / 1000);
    limit.tv_usec = static_cast<suseconds_t>(left % 1000 * 1000);
    const int ready = select_readable(fd, &limit);
    if (ready < 0 && errno == EINTR) continue;
    return ready != 0;  // on an error the read reports it
  }
}

// The next byte of `fd` within `timeout`, else kNoByteInTime; kEndOfInput
// at its end or on an error. A descriptor left non-blocking by an earlier
// program is waited on, not taken as failing: its flags are shared with
// other processes and stay as they are. After every wake-up, a signal's
// too, the read comes first: a stop may have sent the program to the
// background, and there the read, not a wait, stops it (SIGTTIN) as it
// stops a blocking reader.
int read_byte(int fd, console::Timeout timeout) {
  const bool waiting_forever = timeout.is_forever();
  const long long deadline = waiting_forever ? 0 : now_ms() + timeout.ms();
  for (;;) {
    if (!waiting_forever) {
      const long long left = std::max(0LL, deadline - now_ms());
      if (!readable_within(fd, static_cast<int>(left))) return console::kNoByteInTime;
    }
    if (waiting_forever) console::wait_for_input(fd);  // a stop is carried out there
    std::uint8_t byte;
    const ssize_t n = read(fd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waiting_forever) select_readable(fd, nullptr);
      continue;
    }
    return console::kEndOfInput;
  }
}

// Standard input as read_key's byte source. The bytes that were queued
// when raw input took over come as the keys they were typed as; the last
// bytes read are kept as they came, for those that go back.
struct TerminalInput {
  int fd;
  std::size_t bytes_typed_before;  // queued when raw input took over
  tcflag_t cooked_iflag;           // the input flags those came through
  std::size_t bytes_read;
  std::uint8_t as_read[console::kMaxKeyBytes];  // byte n at n % kMaxKeyBytes
};

int next_terminal_byte(void *context, console::Timeout timeout) {
  auto &input = *static_cast<TerminalInput *>(context);
  const int byte = read_byte(input.fd, timeout);
  if (byte < 0) return byte;
  const auto as_read = static_cast<std::uint8_t>(byte);
  const bool typed_before = input.bytes_read < input.bytes_typed_before;
  input.as_read[input.bytes_read % console::kMaxKeyBytes] = as_read;
  ++input.bytes_read;
  return typed_before ? console::as_typed(as_read, input.cooked_iflag) : as_read;
}

std::size_t queued_bytes(int fd) {
  int queued = 0;
  return ioctl(fd, FIONREAD, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

// Whether the system lets this program put bytes back into the terminal's
// input, by the rules its own TIOCSTI applies to a user without privilege:
// the descriptor is open for reading (else EPERM), and the terminal is the
// controlling terminal of this program's session (else EACCES; Linux says
// EPERM). The kernels let a privileged user (root) put bytes into any
// terminal; this program does not take that licence, and keeps to its own
// session's terminal whoever runs it.
//
// Linux also refuses everyone but CAP_SYS_ADMIN where dev.tty.legacy_tiocsti
// is 0, and a security module may refuse too. Linux checks all of that
// before it fetches the byte, so asking with no byte at all tells without
// putting anything in: EFAULT means allowed. The BSDs and xnu fetch the
// byte first, so there that question tells nothing.
bool may_hand_back(int fd) {
#ifdef ANYKEY_HANDS_BACK
  const int saved_errno = errno;
  const int flags = fcntl(fd, F_GETFL);
  bool allowed = flags != -1 && (flags & O_ACCMODE) != O_WRONLY;
  const pid_t session = getsid(0);
  allowed = allowed && session != -1 && tcgetsid(fd) == session;
#ifdef __linux__
  allowed = allowed && ioctl(fd, TIOCSTI, nullptr) != 0 && errno == EFAULT;
#endif
  errno = saved_errno;
  return allowed;
#else
  (void)fd;
  return false;
#endif
}

// How much of the terminal's input queue can be taken out whole.
std::size_t queue_capacity(int fd) {
#ifdef __linux__
  (void)fd;
  return kLargestQueue;
#else
  const long limit = fpathconf(fd, _PC_MAX_INPUT);
  return limit > 0 ? std::min(static_cast<std::size_t>(limit), kLargestQueue) : kLargestQueue;
#endif
}

// Takes what is queued behind the key out of the terminal's input, all of
// it or (beyond `capacity`) none, and what arrives while it does, so that
// that goes back behind the rest rather than ahead of it. Returns how many
// bytes it took.
std::size_t take_queued(int fd, std::uint8_t *buffer, std::size_t capacity) {
  std::size_t taken = 0;
  for (;;) {
    const std::size_t queued = queued_bytes(fd);
    if (queued == 0 || queued > capacity - taken) return taken;
    const ssize_t n = read(fd, buffer + taken, capacity - taken);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return taken;
    taken += static_cast<std::size_t>(n);
  }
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
// under the settings now in force: Enter ends a line, Backspace erases. One
// that is refused ends it; the rest is lost.
void put_back(int fd, const std::uint8_t *bytes, std::size_t length) {
#ifdef ANYKEY_HANDS_BACK
  for (std::size_t i = 0; i < length; ++i) {
    char byte = static_cast<char>(bytes[i]);
    int result;
    do {
      result = ioctl(fd, TIOCSTI, &byte);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return;
  }
#else
  (void)fd, (void)bytes, (void)length;
#endif
}

// What was read past the key, then what is queued behind it, goes back in
// the order typed: what was typed before the prompt took the terminal as it
// was (echoed and edited then), under raw input; what was typed since as if
// typed now, under the settings restored. A key typed while the queue is
// taken out and put back would land ahead of part of it, so everything that
// can be done first is done first, and nothing but that lies in between.
void hand_back_rest(int fd, const console::KeyRead &key, const TerminalInput &input) {
  std::uint8_t rest[console::kMaxKeyBytes + kLargestQueue];
  const std::size_t surplus = key.surplus_end - key.surplus_begin;
  const std::size_t rest_begins_at = input.bytes_read - surplus;
  for (std::size_t i = 0; i < surplus; ++i)
    rest[i] = input.as_read[(rest_begins_at + i) % console::kMaxKeyBytes];
  const std::size_t capacity = queue_capacity(fd);
  const SignalKeysIgnored not_for_this_program;

  const std::size_t length = surplus + take_queued(fd, rest + surplus, capacity);
  const std::size_t rest_typed_before =
      input.bytes_typed_before > rest_begins_at
          ? std::min(input.bytes_typed_before - rest_begins_at, length)
          : 0;
  put_back(fd, rest, rest_typed_before);
  console::leave_raw_input();
  std::size_t caught = 0;
#ifdef __linux__
  // What came after the queue was taken out and before the settings went
  // back has not been echoed or edited: the line was raw still. Linux keeps
  // it readable as one line once the line is cooked again (n_tty.c's
  // n_tty_set_termios), so it is taken out too and goes back behind the
  // rest. Only where nothing went back raw: that would be read out as well.
  if (rest_typed_before == 0)
    caught = take_queued(fd, rest + length, capacity - (length - surplus));
#endif
  put_back(fd, rest + rest_typed_before, length + caught - rest_typed_before);
}

int read_terminal_key(int fd, const termios &saved) {
  console::enter_raw_input(fd, saved, raw_input_from(saved));
  TerminalInput input{};
  input.fd = fd;
  // Keys typed before the prompt took the terminal have been echoed, edited
  // and translated by it already (from the background, the terminal is not
  // ours yet and what it holds is not counted).
  input.bytes_typed_before = console::raw_input_in_force() ? queued_bytes(fd) : 0;
  input.cooked_iflag = saved.c_iflag;
  std::uint8_t bytes[console::kMaxKeyBytes];
  const console::KeyRead key = console::read_key({next_terminal_byte, &input}, bytes);

  // The colour goes back before anything typed behind the key is echoed,
  // and before a Ctrl-S among it can stop the terminal's output (IXON), and
  // with it every write after.
  console::restore_colour();
  // Where nothing can go back, nothing more is taken: it stays queued, raw.
  if (!key.input_ended && may_hand_back(fd)) {
    hand_back_rest(fd, key, input);
  } else {
    console::leave_raw_input();
  }
  return key.input_ended ? kEndOfInputKey : key.code;
}

}  // namespace

extern "C" int getch(void) {
  console::install_restore_handlers();
  termios saved;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0)
    return read_terminal_key(STDIN_FILENO, saved);
  const int byte = read_byte(STDIN_FILENO, console::Timeout::forever());
  return byte >= 0 ? byte : kEndOfInputKey;
}
