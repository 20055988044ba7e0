// The console operations on a POSIX terminal.
//
// Output goes to the controlling terminal (/dev/tty), never to standard
// output or standard error. Keys come from standard input: one raw key when
// it is a terminal, one plain byte when it is a file or a pipe.
//
// Everything this file changes on the terminal it puts back: the input
// settings when the key has been read (or a signal ends or stops the
// program), the foreground colour when the program ends. Both are undone
// with TCSANOW and never with a flush, so keys typed ahead stay queued for
// whatever reads next.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "attribute.h"
#include "column.h"
#include "console.h"
#include "key_decoder.h"
#include "sgr.h"

namespace {

constexpr char kTerminalPath[] = "/dev/tty";

// Given for end of input and for a read that fails: the code Ctrl-D, the
// end-of-input key, has when a raw terminal delivers it as a key.
constexpr int kEndOfInputKey = 4;

// A terminal cannot report the colours of the cell under its cursor. Its
// current colours are the ones the program found, so the console starts from
// the PC's plain light grey on black and emits only what changes from there.
constexpr unsigned char kInheritedAttribute = 0x07;

constexpr int kTerminatingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Finishes a line that filled the last column, as a PC would have at once.
constexpr char kMarginFixUp[] = "\r\n";

// Room for the prompt's writes without allocating; longer text is allocated.
constexpr std::size_t kSmallBufferSize = 256;

// What the signal handlers need to put the terminal back. Written before
// the handlers can run, or as sig_atomic_t flags.
int g_screen_fd = -1;
termios g_saved_input;
termios g_raw_input;
volatile std::sig_atomic_t g_colour_changed = 0;
volatile std::sig_atomic_t g_waiting_for_key = 0;  // raw input wanted
volatile std::sig_atomic_t g_raw_applied = 0;      // raw input in force

bool g_set_up = false;
unsigned char g_attribute = kInheritedAttribute;
unsigned char g_shown_attribute = kInheritedAttribute;
int g_column = console::kColumnUnknown;

bool write_all(int fd, const char *bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// The rest of this block runs in signal handlers too: async-signal-safe
// calls only, errno kept.

void restore_colour() {
  if (g_colour_changed && g_screen_fd >= 0) {
    const int saved_errno = errno;
    write_all(g_screen_fd, console::kDefaultForeground,
              sizeof console::kDefaultForeground - 1);
    g_colour_changed = 0;
    errno = saved_errno;
  }
}

void restore_terminal() {
  if (g_raw_applied) {
    const int saved_errno = errno;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_input);
    g_raw_applied = 0;
    errno = saved_errno;
  }
}

// The flag goes up first: a signal that lands between the two then puts
// back settings that may not have changed yet, which does no harm.
void apply_raw_input() {
  g_raw_applied = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_input) != 0) g_raw_applied = 0;
}

// After a stop, raw input comes back only in the foreground: setting the
// terminal from the background would stop the program again (SIGTTOU). In
// the background the read itself stops it (SIGTTIN) until it is brought to
// the foreground, and then SIGCONT lands here once more.
void resume_raw_input() {
  if (!g_waiting_for_key || g_raw_applied) return;
  const int saved_errno = errno;
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  if (foreground == -1 || foreground == getpgrp()) apply_raw_input();
  errno = saved_errno;
}

void unblock(int signal_number) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void set_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

// Ends the program by the same signal, so its parent sees how it ended.
void on_terminating_signal(int signal_number) {
  restore_terminal();
  restore_colour();
  set_handler(signal_number, SIG_DFL);
  unblock(signal_number);
  raise(signal_number);
}

void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  restore_terminal();
  restore_colour();
  set_handler(signal_number, SIG_DFL);
  unblock(signal_number);
  raise(signal_number);
  // Continued, or the stop was discarded (orphaned process group).
  set_handler(signal_number, on_stop_signal);
  resume_raw_input();
  errno = saved_errno;
}

void on_continue_signal(int) { resume_raw_input(); }

// A signal the parent had ignored stays ignored: the parent asked for that.
void catch_unless_ignored(int signal_number, void (*handler)(int)) {
  struct sigaction current;
  if (sigaction(signal_number, nullptr, &current) == 0 &&
      current.sa_handler == SIG_IGN)
    return;
  set_handler(signal_number, handler);
}

// Done once, before the first operation takes effect.
void set_up_console() {
  if (g_set_up) return;
  g_set_up = true;
  // No controlling terminal (cron, setsid): the prompt is skipped and the
  // key is still read.
  g_screen_fd = open(kTerminalPath, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  // With a standard stream closed, the terminal would take its number and
  // pass for standard input (or output) from then on; keep it clear of them.
  if (g_screen_fd >= 0 && g_screen_fd <= STDERR_FILENO) {
    const int moved = fcntl(g_screen_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(g_screen_fd);
    g_screen_fd = moved;
  }
  for (int signal_number : kTerminatingSignals)
    catch_unless_ignored(signal_number, on_terminating_signal);
  catch_unless_ignored(SIGTSTP, on_stop_signal);
  set_handler(SIGCONT, on_continue_signal);
  std::atexit(restore_colour);
}

int screen_width() {
  winsize size;
  if (ioctl(g_screen_fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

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

// Returns 1 for a byte, 0 at end of input, -1 on error.
int read_byte(int fd, std::uint8_t *byte) {
  for (;;) {
    const ssize_t n = read(fd, byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? 1 : static_cast<int>(n);
  }
}

long long now_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Whether a byte can be read within `timeout_ms`, waiting in the kernel.
bool byte_arrives_within(int fd, int timeout_ms) {
  const long long deadline = now_ms() + timeout_ms;
  for (;;) {
    pollfd entry = {fd, POLLIN, 0};
    const long long left = deadline - now_ms();
    const int ready = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// Bytes read past the key (a byte that broke a sequence off) go back into
// the terminal's input for the next reader, where the system allows it.
void hand_back(int fd, const std::uint8_t *bytes, std::size_t length) {
#ifdef TIOCSTI
  for (std::size_t i = 0; i < length; ++i) {
    char c = static_cast<char>(bytes[i]);
    if (ioctl(fd, TIOCSTI, &c) != 0) return;
  }
#else
  (void)fd, (void)bytes, (void)length;
#endif
}

int next_terminal_byte(void *context, bool within_interval) {
  const int fd = *static_cast<const int *>(context);
  if (within_interval && !byte_arrives_within(fd, console::kEscapeTimeoutMs))
    return console::kNoByteInTime;
  std::uint8_t byte;
  return read_byte(fd, &byte) > 0 ? byte : console::kEndOfInput;
}

int read_terminal_key(int fd) {
  std::uint8_t bytes[console::kMaxKeyBytes];
  const console::KeyRead key = console::read_key({next_terminal_byte, &fd}, bytes);
  if (key.input_ended) return kEndOfInputKey;
  hand_back(fd, bytes + key.surplus_begin, key.surplus_end - key.surplus_begin);
  return key.code;
}

}  // namespace

extern "C" {

void textcolor(int colour) {
  set_up_console();
  g_attribute = console::with_foreground(g_attribute, colour);
}

int cprintf(const char *format_text, ...) {
  set_up_console();
  if (g_screen_fd < 0) return -1;

  va_list arguments;
  va_start(arguments, format_text);
  va_list measuring;
  va_copy(measuring, arguments);
  const int formatted = std::vsnprintf(nullptr, 0, format_text, measuring);
  va_end(measuring);
  if (formatted < 0) {
    va_end(arguments);
    return -1;
  }
  const auto text_length = static_cast<std::size_t>(formatted);

  // Colour, text and any margin fix-up go out in one write, so the cursor
  // moves once per call.
  const bool colour_changes = g_attribute != g_shown_attribute;
  const console::Sgr sgr = console::sgr_for_attribute(g_attribute);
  const std::size_t colour_length = colour_changes ? sgr.length : 0;
  const std::size_t capacity = colour_length + text_length + sizeof kMarginFixUp;
  char small_buffer[kSmallBufferSize];
  char *buffer = capacity <= sizeof small_buffer
                     ? small_buffer
                     : static_cast<char *>(std::malloc(capacity));
  if (buffer == nullptr) {
    va_end(arguments);
    return -1;
  }
  std::memcpy(buffer, sgr.text, colour_length);
  char *text = buffer + colour_length;
  std::vsnprintf(text, text_length + 1, format_text, arguments);
  va_end(arguments);

  std::size_t length = colour_length + text_length;
  const console::ColumnAfterWrite after =
      console::column_after_write(g_column, screen_width(), text, text_length);
  g_column = after.column;
  if (after.wrapped_at_end) {
    std::memcpy(buffer + length, kMarginFixUp, sizeof kMarginFixUp - 1);
    length += sizeof kMarginFixUp - 1;
  }

  if (colour_changes) g_colour_changed = 1;
  const bool written = write_all(g_screen_fd, buffer, length);
  if (buffer != small_buffer) std::free(buffer);
  if (!written) return -1;
  g_shown_attribute = g_attribute;
  return formatted;
}

int getch(void) {
  set_up_console();
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved_input) != 0) {
    std::uint8_t byte;
    return read_byte(STDIN_FILENO, &byte) > 0 ? byte : kEndOfInputKey;
  }
  g_raw_input = raw_input_from(g_saved_input);
  g_waiting_for_key = 1;
  apply_raw_input();
  const int code = read_terminal_key(STDIN_FILENO);
  g_waiting_for_key = 0;
  restore_terminal();
  return code;
}

}  // extern "C"
