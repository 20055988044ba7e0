// The keyboard side of the console on a POSIX terminal: getch.
//
// The key comes from standard input: one raw key when it is a terminal, one
// plain byte when it is a file or a pipe. Input is never flushed. Bytes
// read past the key, and the keys typed behind it, go back into the
// terminal's input once its settings are restored, in the order typed, so
// that the next reader gets them as if they had been typed after the
// prompt ended. There what the terminal sends that is no key press (a
// paste, replies, mouse reports) is read in bulk; where the system's rules
// do not let bytes go back, nothing past the key is read.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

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

// The most of the terminal's input queue taken out to go back. Linux's
// line discipline has a read buffer of 4096 bytes (N_TTY_BUF_SIZE in
// drivers/tty/n_tty.c) and keeps it one byte short of full: it takes in
// at most 4095 bytes, from the terminal as from TIOCSTI
// (n_tty_receive_buf_common). There fpathconf answers 255, the MAX_INPUT
// of <linux/limits.h>, not the size of the queue; elsewhere the system's
// answer is taken (xnu's queue is 1024 bytes). Where more is queued, it
// stays queued rather than being taken out in part.
constexpr std::size_t kLargestQueue = 4095;

// A write to a terminal reaches its reader in pieces of at most 2048 bytes
// (Linux's tty_io.c splits every write so), and the writer may be put to
// sleep between two of them: a burst seen to have reached this size may be
// the start of a longer one.
constexpr std::size_t kWritePiece = 2048;

// The most read from the terminal at once, where more than a byte may be:
// as much as read_key holds of a key. Far less than the queue, so that
// what is read past the key leaves the queue room to go back behind it,
// and what is dropped where it cannot (hand_back_rest) is little; enough
// that a paste or a flood of reports costs a few system calls a kilobyte.
constexpr std::size_t kReadAheadBytes = console::kMaxKeyBytes;

// Signals a key handed back can raise in the foreground process group.
constexpr int kSignalKeySignals[] = {SIGINT, SIGQUIT, SIGTSTP};

// The other signals that end the program, which only come from elsewhere.
constexpr int kSignalsFromElsewhere[] = {SIGTERM, SIGHUP};

// Whether `fd` has a byte (or its end, or an error) to read at once. When
// a terminal's line discipline has nothing, Linux's select first lets the
// kernel finish moving in what the terminal has sent (n_tty_poll flushes
// the tty's buffers): "no" means nothing is queued, and nothing is held
// back behind the queue either.
bool readable_now(int fd) {
  timeval none{};
  return console::select_input(fd, &none) != 0;  // on an error, as if readable
}

// Whether `fd` has a byte to read within `timeout_ms`; signals in between
// do not shorten the wait.
bool readable_within(int fd, int timeout_ms) {
  const long long deadline = console::now_ms() + timeout_ms;
  for (;;) {
    timeval limit = console::time_limit(std::max(0LL, deadline - console::now_ms()));
    const int ready = console::select_input(fd, &limit);
    if (ready < 0 && errno == EINTR) continue;
    return ready != 0;  // on an error the read reports it
  }
}

// Reads up to `size` bytes of `fd` into `buffer` within `timeout`: how
// many came, else kNoByteInTime; kEndOfInput at its end or on an error.
// `queued`: bytes are known to be there, so no wait comes first. A
// descriptor left non-blocking by an earlier program is waited on, not
// taken as failing: its flags are shared with other processes and stay as
// they are. After every wake-up, a signal's too, the read comes first: a
// stop may have sent the program to the background, and there the read,
// not a wait, stops it (SIGTTIN) as it stops a blocking reader.
int read_bytes(int fd, std::uint8_t *buffer, std::size_t size, console::Timeout timeout,
               bool queued) {
  const bool waiting_forever = timeout.is_forever();
  const long long deadline = waiting_forever ? 0 : console::now_ms() + timeout.ms();
  bool wait_first = !waiting_forever && !queued;
  for (;;) {
    if (wait_first) {
      const long long left = std::max(0LL, deadline - console::now_ms());
      if (!readable_within(fd, static_cast<int>(left))) return console::kNoByteInTime;
    }
    if (waiting_forever) console::wait_for_input(fd);  // a stop is carried out there
    wait_first = !waiting_forever;
    const ssize_t n = console::read_terminal(fd, buffer, size);
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waiting_forever) console::select_input(fd, nullptr);
      continue;
    }
    return console::kEndOfInput;
  }
}

std::size_t queued_bytes(int fd) {
  int queued = 0;
  return ioctl(fd, FIONREAD, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

// Standard input as read_key's byte source. It reads no more at once than
// read_key's Outlook says belongs to what is being read, but where what is
// read past the key can go back: there, while the terminal sends what is
// no key press (a paste, a flood of reports), it reads what is queued in
// bulk, a few system calls where a byte at a time would take thousands.
// The bytes that were queued when raw input took over come as the keys
// they were typed as; the last bytes handed over are kept as they came,
// for those that go back.
struct TerminalInput {
  int fd;
  bool reads_ahead;                // what is read past the key goes back
  std::size_t bulk;                // the most read at once, in bulk
  std::size_t bytes_typed_before;  // queued when raw input took over
  termios cooked;                  // the settings those came through
  console::Outlook outlook;        // of the bytes read_key asks for next
  // Read since the queue was last found empty, or since the start.
  std::size_t read_since_empty;
  std::size_t handed_over;  // to read_key
  std::size_t ahead_begin;  // read, not handed over yet: ahead[begin..end)
  std::size_t ahead_end;
  std::uint8_t ahead[kReadAheadBytes];
  std::uint8_t as_read[console::kMaxKeyBytes];  // byte n handed over at n % kMaxKeyBytes
};

void look_ahead_at(void *context, console::Outlook outlook) {
  static_cast<TerminalInput *>(context)->outlook = outlook;
}

// Reads the next bytes into `ahead`: how many came, else kNoByteInTime or
// kEndOfInput. What is queued is asked each time: while the program was
// stopped, the shell may have read it.
int read_ahead(TerminalInput &input, console::Timeout timeout) {
  const std::size_t size = input.reads_ahead && input.outlook.after_report
                               ? input.bulk
                               : std::min(input.outlook.certain, input.bulk);
  const std::size_t queued = queued_bytes(input.fd);
  if (queued == 0 && !readable_now(input.fd)) input.read_since_empty = 0;
  const int n = read_bytes(input.fd, input.ahead, size, timeout, queued > 0);
  if (n < 0) return n;
  const auto got = static_cast<std::size_t>(n);
  input.read_since_empty += got;
  input.ahead_begin = 0;
  input.ahead_end = got;
  return n;
}

int next_terminal_byte(void *context, console::Timeout timeout) {
  auto &input = *static_cast<TerminalInput *>(context);
  if (input.ahead_begin == input.ahead_end) {
    const int came = read_ahead(input, timeout);
    if (came < 0) return came;
  }
  const std::uint8_t as_read = input.ahead[input.ahead_begin++];
  const bool typed_before = input.handed_over < input.bytes_typed_before;
  input.as_read[input.handed_over % console::kMaxKeyBytes] = as_read;
  ++input.handed_over;
  return typed_before ? console::as_typed(as_read, input.cooked) : as_read;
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

struct Taken {
  std::size_t bytes;
  bool whole;  // the queue was found empty after them
};

// Takes what is queued behind the key out of the terminal's input, all of
// it or (beyond `capacity`) none, and what arrives while it does, so that
// that goes back behind the rest rather than ahead of it. It ends once the
// queue is found empty with nothing on its way into it, or holds more than
// is left of `capacity`.
Taken take_queued(int fd, std::uint8_t *buffer, std::size_t capacity) {
  std::size_t taken = 0;
  bool looked_again = false;  // readable, yet nothing queued: its end
  for (;;) {
    const std::size_t queued = queued_bytes(fd);
    if (queued == 0) {
      if (looked_again || !readable_now(fd)) return {taken, true};
      looked_again = true;
      continue;
    }
    looked_again = false;
    if (queued > capacity - taken) return {taken, false};
    const ssize_t n = console::read_terminal(fd, buffer + taken, capacity - taken);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {taken, true};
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

// Holds back the signals that end the program, and come from elsewhere,
// while bytes are out of the terminal's input: ended then, it would take
// them with it. They end it once all that was taken out is back, which
// takes no longer than the system calls that put it back.
class TerminationDeferred {
 public:
  TerminationDeferred() {
    sigset_t deferred;
    sigemptyset(&deferred);
    for (int signal_number : kSignalsFromElsewhere) sigaddset(&deferred, signal_number);
    sigprocmask(SIG_BLOCK, &deferred, &previous_);
  }
  ~TerminationDeferred() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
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
// was (echoed and edited then; the end-of-file key as itself), under raw
// input; what was typed since as if typed now, under the settings
// restored. A key typed while the queue is taken out and put back would
// land ahead of part of it, so everything that can be done first is done
// first, and nothing but that lies in between.
//
// A queue that may hold more than can go back in order stays as it came.
// What was read past the key (a byte that broke a sequence off, what was
// read ahead in bulk) then goes back only if nothing is queued behind it,
// and is dropped otherwise: put back behind the queue it would come out of
// order, and into a full buffer not at all.
//
// Linux does not say how much the queue holds. FIONREAD counts the line
// discipline's read buffer, but once that is full (kLargestQueue bytes),
// the rest of a burst waits in the tty's flip buffers
// (drivers/tty/tty_buffer.c; on a pseudo-terminal up to 8 KiB more,
// pty.c), and the kernel moves it in as soon as a read makes room: ahead
// of anything put back, and into a buffer that TIOCSTI then finds full,
// which drops the byte without an error. Every byte in the buffer has
// either been read since it was last found empty or is still there, so
// while those two together stay below kLargestQueue it was never full and
// nothing waits behind it. They must stay below kWritePiece too: a burst
// that long may be the first piece of a write whose next piece has yet to
// come, and would come while the rest goes back.
void hand_back_rest(int fd, const console::KeyRead &key, const TerminalInput &input) {
  std::uint8_t rest[console::kMaxKeyBytes + kReadAheadBytes + kLargestQueue];
  const std::size_t surplus = key.surplus_end - key.surplus_begin;
  const std::size_t rest_begins_at = input.handed_over - surplus;
  for (std::size_t i = 0; i < surplus; ++i)
    rest[i] = input.as_read[(rest_begins_at + i) % console::kMaxKeyBytes];
  const std::size_t not_handed_over = input.ahead_end - input.ahead_begin;
  std::memcpy(rest + surplus, input.ahead + input.ahead_begin, not_handed_over);
  const std::size_t held = surplus + not_handed_over;
  const std::size_t capacity = queue_capacity(fd);
  const SignalKeysIgnored not_for_this_program;
  const TerminationDeferred until_all_is_back;

  const bool may_hold_more =
      input.read_since_empty + queued_bytes(fd) >= std::min(capacity, kWritePiece);
  // What may be taken out of the queue: nothing where it may hold more.
  const std::size_t room = may_hold_more || capacity < held ? 0 : capacity - held;
  Taken taken = {0, true};
  if (!may_hold_more || held > 0) taken = take_queued(fd, rest + held, room);
  const bool queue_kept = (may_hold_more && held == 0) || (!taken.whole && taken.bytes == 0);
  const std::size_t length = queue_kept ? 0 : held + taken.bytes;
  const std::size_t rest_typed_before =
      input.bytes_typed_before > rest_begins_at
          ? std::min(input.bytes_typed_before - rest_begins_at, length)
          : 0;
  for (std::size_t i = 0; i < rest_typed_before; ++i)
    rest[i] = console::as_handed_back(rest[i], input.cooked);
  put_back(fd, rest, rest_typed_before);
  console::leave_raw_input();
  std::size_t caught = 0;
#ifdef __linux__
  // What came after the queue was taken out and before the settings went
  // back has not been echoed or edited: the line was raw still. Linux keeps
  // it readable as one line once the line is cooked again (n_tty.c's
  // n_tty_set_termios), so it is taken out too and goes back behind the
  // rest. Only where nothing went back raw: that would be read out as well.
  if (rest_typed_before == 0 && !queue_kept)
    caught = take_queued(fd, rest + length, room - (length - held)).bytes;
#endif
  put_back(fd, rest + rest_typed_before, length + caught - rest_typed_before);
}

int read_terminal_key(int fd, const termios &saved) {
  console::enter_raw_input(fd);
  TerminalInput input{};
  input.fd = fd;
  // Keys typed before the prompt took the terminal have been echoed, edited
  // and translated by it already (from the background, the terminal is not
  // ours yet and what it holds is not counted). Counted first: a key typed
  // from now on is raw, and would be counted with them.
  input.bytes_typed_before = console::raw_input_in_force() ? queued_bytes(fd) : 0;
  // Decided before anything is read: what is read past the key must go back.
  input.reads_ahead = may_hand_back(fd);
  input.bulk = std::min(kReadAheadBytes, queue_capacity(fd) / 2);
  input.outlook = {1, false};
  input.cooked = saved;
  std::uint8_t bytes[console::kMaxKeyBytes];
  const console::KeyRead key =
      console::read_key({next_terminal_byte, &input, look_ahead_at}, bytes);

  // The colour goes back before anything typed behind the key is echoed,
  // and before a Ctrl-S among it can stop the terminal's output (IXON), and
  // with it every write after.
  console::restore_colour();
  // Where nothing can go back, nothing more is taken: it stays queued, raw.
  if (!key.input_ended && input.reads_ahead) {
    hand_back_rest(fd, key, input);
  } else {
    console::leave_raw_input();
  }
  return key.input_ended ? kEndOfInputKey : key.code;
}

}  // namespace

extern "C" int getch(void) {
  console::install_restore_handlers();
  console::catch_the_other_endings();
  termios saved;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0)
    return read_terminal_key(STDIN_FILENO, saved);
  std::uint8_t byte;
  const int came = read_bytes(STDIN_FILENO, &byte, 1, console::Timeout::forever(), false);
  return came == 1 ? byte : kEndOfInputKey;
}
