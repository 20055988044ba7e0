// The keyboard side of the console on a POSIX terminal: getch.
//
// The key comes from standard input: one raw key when it is a terminal, one
// plain byte when it is a file or a pipe. Input is never flushed, and no
// byte is read that is not part of the key: what is typed or pasted behind
// it never leaves the terminal's input queue, so the next reader gets it
// whole and in the order typed, however fast it comes and whatever signal
// comes with it. The one byte that can be read past a key is the byte that
// broke its sequence off (ESC [ 1 and then Enter); it goes back where the
// system lets it and nothing has come behind it (put_back_surplus).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "console.h"
#include "key_decoder.h"
#include "restore_setup.h"
#include "signal_restore.h"
#include "typed_ahead.h"

// Bytes go back (TIOCSTI) only on the systems whose rules for it are known
// from their own tty code: Linux (drivers/tty/tty_io.c), macOS (xnu's
// bsd/kern/tty.c), FreeBSD and NetBSD (sys/kern/tty.c). Anywhere else, and
// on OpenBSD, which has no TIOCSTI, a byte read past the key is dropped.
#if defined(TIOCSTI) && \
    (defined(__linux__) || defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__))
#define ANYKEY_HANDS_BACK 1
#endif

namespace {

// Given for end of input and for a read that fails: the code Ctrl-D, the
// end-of-input key, has when a raw terminal delivers it as a key.
constexpr int kEndOfInputKey = 4;

// A read that finds nothing although the wait before it said the terminal
// had something, this many times running: the terminal has hung up. Once
// may be another reader of the same terminal taking the byte first.
constexpr int kEmptyReadsAtTheEnd = 2;

// Whether `fd` has a byte (or its end, or an error) to read at once. When
// a terminal's line discipline has nothing, Linux's select first lets the
// kernel finish moving in what the terminal has sent (n_tty_poll flushes
// the tty's buffers): "no" means nothing is queued, and nothing is held
// back behind the queue either.
bool readable_now(int fd) {
  timeval none{};
  return console::select_input(fd, &none) != 0;  // on an error, as if readable
}

// Waits until `fd` has something to read, or `deadline` (ms on now_ms's
// clock) passes, unless `forever`: 1 readable, 0 time out, -1 with errno.
// In the foreground wait_for_input comes first: it carries out a stop left
// pending, and puts raw input back after one. Found in the background
// after it, the program does not wait here but reads again, and that read
// stops it (EINTR, as for a signal).
int wait_readable(int fd, bool forever, long long deadline) {
  if (forever) {
    console::wait_for_input(fd);
    if (!console::in_foreground(fd)) {
      errno = EINTR;
      return -1;
    }
    return console::select_input(fd, nullptr);
  }
  timeval limit = console::time_limit(std::max(0LL, deadline - console::now_ms()));
  return console::select_input(fd, &limit);
}

// Whether a read of `fd` now cannot wait: raw input is in force, or the
// program is in the background, where the read stops it (SIGTTIN) rather
// than waits. A stop puts the cooked settings back, and a continue that the
// SIGTTIN of a read from the background discarded leaves them so in the
// foreground (restore_setup.h's wait_for_input puts raw input back then).
bool read_cannot_wait(int fd) {
  return console::raw_input_in_force() || !console::in_foreground(fd);
}

// Reads up to `size` bytes of `fd` into `buffer` within `timeout`: how
// many came, else kNoByteInTime; kEndOfInput at its end or on an error.
// `raw`: a terminal under raw_input_from's settings, where a read never
// waits and finding nothing is no end (on a file or a pipe it is). The
// read comes first, and again after every wake-up, a signal's too: a stop
// may have sent the program to the background, and there the read, not a
// wait, stops it (SIGTTIN) as it stops any reader. But where the read could
// wait (read_cannot_wait), the wait comes first, and the read once there
// is something to read. A descriptor left non-blocking by an earlier
// program (EAGAIN) is waited on, not taken as failing: its flags are shared
// with other processes and stay as they are.
int read_bytes(int fd, std::uint8_t *buffer, std::size_t size, console::Timeout timeout, bool raw) {
  const bool forever = timeout.is_forever();
  const long long deadline = forever ? 0 : console::now_ms() + timeout.ms();
  int empty_though_readable = 0;
  bool said_readable = false;
  for (;;) {
    if (!raw || said_readable || read_cannot_wait(fd)) {
      const ssize_t n = console::read_terminal(fd, buffer, size);
      if (n > 0) return static_cast<int>(n);
      if (n < 0 && errno == EINTR) {
        said_readable = false;
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return console::kEndOfInput;
      if (n == 0 && (!raw || (said_readable && ++empty_though_readable == kEmptyReadsAtTheEnd)))
        return console::kEndOfInput;
    }
    const int ready = wait_readable(fd, forever, deadline);
    if (ready == 0) return console::kNoByteInTime;
    said_readable = ready > 0;
    if (!said_readable) empty_though_readable = 0;
  }
}

std::size_t queued_bytes(int fd) {
  int queued = 0;
  return ioctl(fd, FIONREAD, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

// Standard input as read_key's byte source. It reads no more at once than
// read_key's Outlook says read_key takes whatever the bytes are, so every
// byte it reads is handed over: nothing of what comes behind the key is
// taken. Each byte is handed over as the key it was typed as: those queued
// when raw input took over came through the cooked settings, the rest
// through the raw ones' translations, as they are read anew whenever the
// program takes the terminal again (restore_setup.h).
struct TerminalInput {
  int fd;
  std::size_t bytes_typed_before;   // queued when raw input took over
  termios typed_before;             // the settings those came through
  std::sig_atomic_t settings_seen;  // input_settings_since's count
  termios cooked;                   // the settings raw input was last made from
  termios raw;                      // and raw input's own, which the rest came through
  console::Outlook outlook;         // of the bytes read_key asks for next
  std::size_t handed_over;          // to read_key
  std::size_t ahead_begin;          // read, not handed over yet: ahead[begin..end)
  std::size_t ahead_end;
  std::uint8_t ahead[console::kMostBytesCertain];
};

void look_ahead_at(void *context, console::Outlook outlook) {
  static_cast<TerminalInput *>(context)->outlook = outlook;
}

int next_terminal_byte(void *context, console::Timeout timeout) {
  auto &input = *static_cast<TerminalInput *>(context);
  if (input.ahead_begin == input.ahead_end) {
    const std::size_t size = std::min(input.outlook.certain, sizeof input.ahead);
    const int came = read_bytes(input.fd, input.ahead, size, timeout, true);
    if (came < 0) return came;
    input.ahead_begin = 0;
    input.ahead_end = static_cast<std::size_t>(came);
  }
  const std::uint8_t queued = input.ahead[input.ahead_begin++];
  const bool typed_before = input.handed_over++ < input.bytes_typed_before;
  console::input_settings_since(input.settings_seen, input.cooked, input.raw);
  return console::as_typed(queued, typed_before ? input.typed_before : input.raw);
}

// Whether the system lets this program put bytes back into the terminal's
// input, by the rules its own TIOCSTI applies to a user without privilege:
// the descriptor is open for reading (else EPERM), and the terminal is the
// controlling terminal of this program's session (else EACCES; Linux says
// EPERM). The kernels let a privileged user put bytes into any terminal
// (root; CAP_SYS_ADMIN on Linux, PRIV_TTY_STI on FreeBSD,
// KAUTH_DEVICE_TTY_STI on NetBSD); this program does not take that
// licence, and keeps to its own session's terminal whoever runs it.
//
// Linux also refuses everyone but CAP_SYS_ADMIN where dev.tty.legacy_tiocsti
// is 0 (Debian 13's own kernel, Fedora's, Arch's), and a security module
// may refuse too. Linux checks all of that before it fetches the byte, so
// asking with no byte at all tells without putting anything in: EFAULT
// means allowed. The BSDs and xnu fetch the byte first, so there that
// question tells nothing.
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

// The bytes read past the key, the byte that broke its sequence off (at
// most two: ESC ] ESC and a key), go back into the terminal's input as the
// keys typed, still under raw input, so that the raw settings' translations
// make of them what they made of them the first time, and nothing echoes
// or edits them: like every byte behind the key, they wait for the next
// reader as they came. Only where the system lets them (may_hand_back) and
// nothing is queued behind them: put back behind a byte that came after,
// they would come out of order, so then, and where nothing may go back,
// they are dropped. A key typed in the microseconds between the look at
// the queue and the put-back lands ahead of them; nothing closes that.
void put_back_surplus(int fd, const std::uint8_t *bytes, std::size_t length) {
#ifdef ANYKEY_HANDS_BACK
  if (length == 0 || !may_hand_back(fd)) return;
  if (queued_bytes(fd) != 0 || readable_now(fd)) return;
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

int read_terminal_key(int fd) {
  TerminalInput input{};
  input.fd = fd;
  input.outlook = {1, false};
  console::enter_raw_input(fd);
  // Keys typed before the prompt took the terminal have come through its
  // cooked settings (from the background, the terminal is not ours yet and
  // what it holds is not counted). Counted first: a key typed from now on
  // comes through the raw ones, and would be counted with them.
  input.bytes_typed_before = console::raw_input_in_force() ? queued_bytes(fd) : 0;
  console::input_settings_since(input.settings_seen, input.cooked, input.raw);
  input.typed_before = input.cooked;
  std::uint8_t bytes[console::kMaxKeyBytes];
  const console::KeyRead key =
      console::read_key({next_terminal_byte, &input, look_ahead_at}, bytes);

  // The colour goes back before the terminal is cooked again, so that
  // nothing typed behind the key is echoed in it, and before a Ctrl-S
  // among it can stop the terminal's output (IXON), and with it every
  // write after.
  console::restore_colour();
  if (!key.input_ended)
    put_back_surplus(fd, bytes + key.surplus_begin, key.surplus_end - key.surplus_begin);
  console::leave_raw_input();
  return key.input_ended ? kEndOfInputKey : key.code;
}

}  // namespace

extern "C" int getch(void) {
  console::install_restore_handlers();
  console::catch_the_other_endings();
  termios settings;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &settings) == 0)
    return read_terminal_key(STDIN_FILENO);
  std::uint8_t byte;
  const int came = read_bytes(STDIN_FILENO, &byte, 1, console::Timeout::forever(), false);
  return came == 1 ? byte : kEndOfInputKey;
}
