// End-to-end tests: the built anykey runs on a pseudo-terminal, everything
// it writes goes through a terminal emulator (libvterm) of the same size, and
// the tests look at the emulated screen, the exit status, the terminal
// settings and the input left unread afterwards. The same output also goes
// through a model of the Linux console's colours (linux_console_pen.h),
// where they differ from libvterm's.
//
// Each run is started the way a job-control shell starts a job: a session
// leader ("mini shell") takes the pseudo-terminal as controlling terminal,
// forks anykey into its own foreground process group and reports every wait
// status (exit, signal, stop, continue) over a pipe. A shell of its own is
// needed for stop and continue: the kernel discards SIGTSTP for a process
// group whose parent is outside its session.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linux_console_pen.h"

extern char **environ;

namespace {

constexpr char kAnykey[] = ANYKEY_BINARY;
constexpr char kConsoleFixture[] = CONSOLE_FIXTURE_BINARY;

// console_fixture's long text: this many runs of the ten digits.
constexpr int kFixtureRuns = 60;

constexpr char kPromptLine[] =
    "               Press any key to return back to Qalto";
constexpr int kPromptLength = 52;

// SGR 94 in libvterm's palette: ANSI blue is 4, its bright variant 8 + 4.
constexpr std::uint8_t kBrightBlue = 12;

// How long a step may take before the test gives up. Generous: the machine
// is shared and the sanitizer build starts slowly. A passing run never
// waits this long.
constexpr auto kPatience = std::chrono::seconds(20);

// Longest single sleep while waiting for a condition that has no event to
// wake on (a change of the terminal settings).
constexpr int kPollSliceMs = 5;

// Waits at most `timeout_ms` for one of `fds` (-1: none) to be readable,
// and says whether one is. select rather than poll: macOS's poll does not
// work on terminal devices.
bool WaitReadable(std::initializer_list<int> fds, int timeout_ms) {
  fd_set readable;
  FD_ZERO(&readable);
  int highest = -1;
  for (const int fd : fds) {
    if (fd < 0) continue;
    FD_SET(fd, &readable);
    highest = std::max(highest, fd);
  }
  timeval limit{};
  limit.tv_usec = timeout_ms * 1000;
  return select(highest + 1, &readable, nullptr, nullptr, &limit) > 0;
}

// Every row is painted with its own marker so that scrolling shows.
std::string Marker(int row) {
  char text[16];
  std::snprintf(text, sizeof text, "row %02d", row);
  return text;
}

std::string CursorTo(int row, int col) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) +
         "H";
}

// Settings unlike any default, so that "restored" cannot be faked by setting
// hard-coded values: odd erase and kill characters, an odd speed, VMIN and
// VTIME that mean nothing in canonical mode.
termios DistinctiveSettings(termios settings) {
  settings.c_iflag = BRKINT | ICRNL | IXON | IXANY | IMAXBEL | IUTF8;
  settings.c_oflag = OPOST | ONLCR;
  settings.c_lflag =
      ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
  settings.c_cc[VERASE] = 0x08;
  settings.c_cc[VKILL] = 0x19;
  settings.c_cc[VMIN] = 3;
  settings.c_cc[VTIME] = 7;
  cfsetispeed(&settings, B19200);
  cfsetospeed(&settings, B19200);
  return settings;
}

// Empty when the two are the same, else what differs.
std::string SettingsDifference(const termios &before, const termios &after) {
  std::ostringstream out;
  out << std::hex;
  auto field = [&](const char *name, unsigned long was, unsigned long is) {
    if (was != is) out << name << " 0x" << was << " -> 0x" << is << "; ";
  };
  field("c_iflag", before.c_iflag, after.c_iflag);
  field("c_oflag", before.c_oflag, after.c_oflag);
  field("c_cflag", before.c_cflag, after.c_cflag);
  field("c_lflag", before.c_lflag, after.c_lflag);
  for (std::size_t i = 0; i < NCCS; ++i) {
    field(("c_cc[" + std::to_string(i) + "]").c_str(), before.c_cc[i],
          after.c_cc[i]);
  }
  field("ispeed", cfgetispeed(&before), cfgetispeed(&after));
  field("ospeed", cfgetospeed(&before), cfgetospeed(&after));
  return out.str();
}

bool IsRawInput(const termios &settings) {
  return (settings.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0 &&
         (settings.c_iflag & (IXON | ICRNL)) == 0;
}

// Wait statuses as words, so a failure says how the run really ended.
std::string Exited(int code) { return "exited with " + std::to_string(code); }
std::string KilledBy(int signal_number) {
  return std::string("killed by ") + strsignal(signal_number);
}
std::string Describe(int status) {
  if (WIFEXITED(status)) return Exited(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return KilledBy(WTERMSIG(status));
  if (WIFSTOPPED(status))
    return std::string("stopped by ") + strsignal(WSTOPSIG(status));
  if (WIFCONTINUED(status)) return "continued";
  return "status " + std::to_string(status);
}

// Moves a descriptor above 2 and marks it close-on-exec, so that it can
// never collide with the 0, 1 and 2 being set up for the program.
int Keep(int fd) {
  if (fd < 0) return fd;
  const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return kept;
}

int AnonymousFile(const std::string &content) {
  char path[] = "/tmp/anykey-e2e-XXXXXX";
  const int fd = Keep(mkstemp(path));
  unlink(path);
  if (!content.empty() && write(fd, content.data(), content.size()) !=
                              static_cast<ssize_t>(content.size())) {
    return -1;
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string ReadRest(int fd) {
  std::string rest;
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    rest.append(buffer, static_cast<std::size_t>(n));
  }
  return rest;
}

// What the program's standard streams are connected to. kLivePipe is a
// pipe the test writes to while the program runs (WriteInput).
enum class Stream { kTerminal, kFile, kPipe, kLivePipe, kNullDevice, kClosed };

struct Launch {
  Stream input = Stream::kTerminal;
  std::string input_bytes;            // content of the file or pipe on stdin
  bool nonblocking_input = false;     // stdin left O_NONBLOCK, as by an earlier program
  Stream output = Stream::kTerminal;  // stdout and stderr alike
  bool controlling_terminal = true;
  bool background = false;            // a job of its own, not the foreground one
  bool unprivileged = false;          // run as nobody when the tests run as root
  std::vector<std::string> command;   // what to run, when not anykey alone
  std::vector<std::string> arguments;
  std::optional<std::vector<std::string>> environment;  // else inherited
};

constexpr uid_t kNobody = 65534;

// What the session leader is told to do with a stopped or background job.
constexpr char kForeground = 'f';
constexpr char kBackground = 'b';

struct ScreenSetup {
  int rows = 25;
  int cols = 80;
  int cursor_row = 3;  // the cursor waits behind this row's marker
  std::string pen = "\x1b[0;37;44m";  // light grey on blue
  bool tostop = false;  // background output stops the writer (stty tostop)
  tcflag_t input_flags_set = 0;      // c_iflag bits added to the settings
  tcflag_t input_flags_cleared = 0;  // and taken away
};

class AnykeyOnTerminal : public ::testing::Test {
 protected:
  ~AnykeyOnTerminal() override {
    if (program_ > 0 && !ended_) kill(program_, SIGKILL);
    if (leader_ > 0) {
      if (program_ <= 0) kill(leader_, SIGKILL);
      waitpid(leader_, nullptr, 0);
    }
    for (int fd : {master_, slave_, report_, command_, input_writer_, input_, output_}) {
      if (fd >= 0) close(fd);
    }
    if (vterm_ != nullptr) vterm_free(vterm_);
  }

  // Opens a pseudo-terminal of the given size with the distinctive settings
  // and paints the emulator: the pen's colours over the whole screen, a
  // marker on every row, the cursor behind the marker of `cursor_row`. The
  // pen stays set, as a previous program would have left it.
  void Open(const ScreenSetup &setup = {}) {
    rows_ = setup.rows;
    cols_ = setup.cols;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(cols_);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0)
        << std::strerror(errno);
    master_ = Keep(master);
    slave_ = Keep(slave);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    termios settings{};
    ASSERT_EQ(tcgetattr(slave_, &settings), 0);
    baseline_ = DistinctiveSettings(settings);
    if (setup.tostop) baseline_.c_lflag |= TOSTOP;
    baseline_.c_iflag = (baseline_.c_iflag | setup.input_flags_set) & ~setup.input_flags_cleared;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &baseline_), 0);
    ASSERT_EQ(SettingsDifference(baseline_, Settings()), "");

    vterm_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vterm_, 1);
    vterm_output_set_callback(vterm_, &AnykeyOnTerminal::Answer, this);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_reset(screen_, 1);
    state_ = vterm_obtain_state(vterm_);

    std::string paint = setup.pen + "\x1b[2J";
    for (int row = 0; row < rows_; ++row)
      paint += CursorTo(row, 0) + Marker(row);
    paint += CursorTo(setup.cursor_row, static_cast<int>(Marker(0).size()));
    Emulate(paint);
    painted_background_ = Pen(VTERM_ATTR_BACKGROUND);
    console_plain_ = console_pen_.PlainAttribute();
  }

  // Keys typed before the program starts. The terminal echoes them as a
  // shell's terminal would; the echo is waited for so that it cannot land
  // in the middle of the prompt.
  void TypeAhead(const std::string &keys) {
    Press(keys);
    ASSERT_TRUE(WaitUntil([&] { return ScreenContains(keys); }))
        << "the type-ahead was never echoed";
  }

  // The same for keys whose echo is no text to look for (Enter, control
  // keys): it is over once the cursor is at `echo_end`.
  void TypeAheadUntilTheCursorIsAt(const std::string &keys, VTermPos echo_end) {
    Press(keys);
    ASSERT_TRUE(WaitUntil([&] {
      return Cursor().row == echo_end.row && Cursor().col == echo_end.col;
    })) << "the type-ahead's echo never took the cursor to row " << echo_end.row
        << ", column " << echo_end.col;
  }

  void Start(const Launch &launch = {}) {
    input_ = OpenStream(launch.input, launch.input_bytes);
    output_ = OpenStream(launch.output, "");
    ASSERT_TRUE(launch.input == Stream::kClosed || input_ >= 0);
    ASSERT_TRUE(launch.output == Stream::kClosed || output_ >= 0);

    std::vector<std::string> argument_text =
        launch.command.empty() ? std::vector<std::string>{kAnykey} : launch.command;
    argument_text.insert(argument_text.end(), launch.arguments.begin(),
                         launch.arguments.end());
    std::vector<char *> argv;
    for (auto &text : argument_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment_text =
        launch.environment.value_or(std::vector<std::string>{});
    std::vector<char *> envp;
    for (auto &text : environment_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    char **program_environment =
        launch.environment.has_value() ? envp.data() : environ;

    if (launch.nonblocking_input) {
      ASSERT_EQ(fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK), 0);
    }
    // From here on, what is printed is the program's (and the echo's).
    console_pen_.ForgetPrinted();

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    report_ = Keep(report[0]);
    const int report_end = Keep(report[1]);
    fcntl(report_, F_SETFL, fcntl(report_, F_GETFL) | O_NONBLOCK);
    int command[2];
    ASSERT_EQ(pipe(command), 0);
    const int command_end = Keep(command[0]);
    command_ = Keep(command[1]);

    leader_ = fork();
    ASSERT_GE(leader_, 0);
    if (leader_ == 0) {
      RunSession(launch, argv.data(), program_environment, report_end, command_end);
    }
    close(report_end);
    close(command_end);
    ASSERT_TRUE(WaitUntil([&] { return ReadReport(&program_); }))
        << "the session leader never started the program";
  }

  // The program has written its prompt and switched the terminal to raw
  // input: a key pressed now is read by it.
  ::testing::AssertionResult WaitForKeyRead() {
    if (WaitUntil([&] {
          return ScreenContains("Qalto") && IsRawInput(Settings());
        })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "prompt shown: " << ScreenContains("Qalto")
           << ", raw input: " << IsRawInput(Settings());
  }

  void Press(const std::string &keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }

  // Bytes for the program's stdin when it is a live pipe.
  void WriteInput(const std::string &bytes) {
    ASSERT_EQ(write(input_writer_, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

  // The file status flags of the program's stdin, shared with it.
  int InputFlags() const { return fcntl(input_, F_GETFL); }

  // As a shell's `fg`: the program's process group becomes the terminal's
  // foreground, and is continued.
  void BringToForeground() { ASSERT_EQ(write(command_, &kForeground, 1), 1); }

  // As a shell's `bg`: the shell keeps the terminal's foreground, and the
  // program's process group is continued behind it.
  void ContinueInTheBackground() { ASSERT_EQ(write(command_, &kBackground, 1), 1); }

  // Whether the terminal holds its output back (a Ctrl-S under IXON): a
  // write that does not wait then writes nothing.
  bool OutputStopped() const {
    const int fd = Keep(dup(slave_));
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const bool stopped = write(fd, " ", 1) < 0 && errno == EAGAIN;
    close(fd);
    return stopped;
  }

  // The kernel tells the foreground job with SIGWINCH.
  bool ResizeWindow(int rows, int cols) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    return ioctl(master_, TIOCSWINSZ, &size) == 0;
  }

  // The next wait status of the program (stop, continue, end).
  ::testing::AssertionResult NextStatus(int *status) {
    if (WaitUntil([&] { return ReadReport(status); })) {
      if (WIFEXITED(*status) || WIFSIGNALED(*status)) Finish();
      Drain();
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the program is still running";
  }

  // How the program ended, once it has; all it wrote is on the screen then.
  // One that never ends is killed, so that the checks after it can read the
  // terminal (a blocked reader would hold them up).
  std::string Ending() {
    int status = 0;
    while (NextStatus(&status)) {
      if (WIFEXITED(status) || WIFSIGNALED(status)) return Describe(status);
    }
    kill(program_, SIGKILL);
    while (NextStatus(&status) && !WIFSIGNALED(status)) {
    }
    return "still running after " + std::to_string(kPatience.count()) + " s";
  }

  // What a shell does when its job stops: its own settings back.
  bool ResetSettings() { return tcsetattr(slave_, TCSANOW, &baseline_) == 0; }

  termios Settings() const {
    termios settings{};
    tcgetattr(slave_, &settings);
    return settings;
  }

  // Input the program left in the terminal. Changes the settings to read
  // it, so compare the settings first.
  std::string UnreadInput() {
    termios settings = Settings();
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    tcsetattr(slave_, TCSANOW, &settings);
    return ReadRest(slave_);
  }

  // The next line a cooked (canonical) reader gets, without waiting for
  // one: empty when no complete line is there.
  std::string CookedLine() {
    const int flags = fcntl(slave_, F_GETFL);
    fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
    char buffer[256];
    const ssize_t n = read(slave_, buffer, sizeof buffer);
    fcntl(slave_, F_SETFL, flags);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }

  std::string OutputFileContent() {
    lseek(output_, 0, SEEK_SET);
    return ReadRest(output_);
  }

  // What is left of the file or pipe on stdin, from where the program left
  // its (shared) file offset.
  std::string InputRest() { return ReadRest(input_); }

  // --- the emulated screen ---

  VTermScreenCell Cell(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    return cell;
  }

  static char CharOf(const VTermScreenCell &cell) {
    if (cell.chars[0] == 0) return ' ';
    return cell.chars[0] < 0x80 ? static_cast<char>(cell.chars[0]) : '?';
  }

  std::string RowText(int row) const {
    std::string text;
    for (int col = 0; col < cols_; ++col) text += CharOf(Cell(row, col));
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  bool ScreenContains(const std::string &text) const {
    for (int row = 0; row < rows_; ++row) {
      if (RowText(row).find(text) != std::string::npos) return true;
    }
    return false;
  }

  VTermPos Cursor() const {
    VTermPos position{};
    vterm_state_get_cursorpos(state_, &position);
    return position;
  }

  VTermColor Pen(VTermAttr attribute) const {
    VTermValue value{};
    vterm_state_get_penattr(state_, attribute, &value);
    return value.color;
  }

  // The prompt's 52 cells, in reading order from the start of `row`: its
  // characters, bright blue on the painted background, no other rendition.
  void ExpectPromptAt(int row) const {
    std::string text;
    int not_bright_blue = 0;
    int off_background = 0;
    int with_rendition = 0;
    for (int i = 0; i < kPromptLength; ++i) {
      const VTermScreenCell cell = Cell(row + i / cols_, i % cols_);
      text += CharOf(cell);
      if (!VTERM_COLOR_IS_INDEXED(&cell.fg) ||
          cell.fg.indexed.idx != kBrightBlue) {
        ++not_bright_blue;
      }
      if (!vterm_color_is_equal(&cell.bg, &painted_background_))
        ++off_background;
      if (cell.attrs.bold || cell.attrs.italic || cell.attrs.underline ||
          cell.attrs.blink || cell.attrs.reverse || cell.attrs.strike) {
        ++with_rendition;
      }
    }
    EXPECT_EQ(text, kPromptLine) << "prompt from row " << row;
    EXPECT_EQ(not_bright_blue, 0) << "prompt cells not bright blue";
    EXPECT_EQ(off_background, 0) << "prompt cells off the painted background";
    EXPECT_EQ(with_rendition, 0) << "prompt cells bold, italic, underlined, "
                                    "blinking, inverse or crossed out";
    ExpectPromptOnTheLinuxConsole();
  }

  // On the Linux console the prompt's cells are light blue on the
  // background found: 0x09 on black, 0x19 on blue.
  void ExpectPromptOnTheLinuxConsole() const {
    const auto &printed = console_pen_.printed();
    std::string text;
    for (const auto &glyph : printed) text += glyph.character;
    const std::size_t begin = text.find(kPromptLine);
    ASSERT_NE(begin, std::string::npos) << "the prompt was never written whole";
    const auto light_blue = static_cast<std::uint8_t>((console_plain_ & 0xF0) | 0x09);
    std::string wrong;
    for (std::size_t i = begin; i < begin + kPromptLength; ++i) {
      if (printed[i].attribute != light_blue) wrong += Hex(printed[i].attribute) + " ";
    }
    EXPECT_EQ(wrong, "") << "Linux console attributes of prompt cells that are not "
                         << Hex(light_blue);
  }

  // Text the program echoed (the keys that went back), `length` cells from
  // `row` and `col`: in the colour the terminal had before the program, not
  // the prompt's.
  void ExpectEchoInThePlainColour(int row, int col, std::size_t length) const {
    int coloured = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const VTermScreenCell cell = Cell(row, col + static_cast<int>(i));
      if (!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) ++coloured;
    }
    EXPECT_EQ(coloured, 0) << "echoed cells not in the default foreground";
    const auto &printed = console_pen_.printed();
    std::string wrong;
    for (std::size_t i = printed.size() - std::min(length, printed.size()); i < printed.size(); ++i) {
      if (printed[i].attribute != console_plain_) wrong += Hex(printed[i].attribute) + " ";
    }
    EXPECT_EQ(wrong, "") << "Linux console attributes of echoed cells that are not "
                         << Hex(console_plain_);
  }

  // After the program: the terminal settings as before, the default
  // foreground, the painted background.
  void ExpectTerminalRestored() const {
    EXPECT_EQ(SettingsDifference(baseline_, Settings()), "")
        << "terminal settings not restored";
    const VTermColor foreground = Pen(VTERM_ATTR_FOREGROUND);
    const VTermColor background = Pen(VTERM_ATTR_BACKGROUND);
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&foreground))
        << "foreground left at a colour, not the terminal default";
    EXPECT_TRUE(vterm_color_is_equal(&background, &painted_background_))
        << "background changed";
    EXPECT_EQ(Hex(console_pen_.Attribute()), Hex(console_plain_))
        << "on the Linux console, text written now would not be in the colour "
           "plain text had before";
  }

  static std::string Hex(std::uint8_t attribute) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", attribute);
    return text;
  }

  // Waits for `done`, feeding the emulator meanwhile.
  bool WaitUntil(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      Drain();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      WaitReadable({master_, report_}, kPollSliceMs);
    }
  }

  pid_t program_ = -1;
  termios baseline_{};
  VTermColor painted_background_{};
  std::uint8_t console_plain_ = 0;  // plain text on the Linux console, as painted
  int rows_ = 0;
  int cols_ = 0;

 private:
  static void Answer(const char *bytes, std::size_t length, void *user) {
    // The emulator's replies to queries go back as terminal input.
    auto *self = static_cast<AnykeyOnTerminal *>(user);
    if (write(self->master_, bytes, length) < 0) ADD_FAILURE() << "reply lost";
  }

  void Emulate(const std::string &bytes) {
    vterm_input_write(vterm_, bytes.data(), bytes.size());
    console_pen_.Feed(bytes);
  }

  // Feeds everything the terminal has received so far into the emulators.
  void Drain() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(master_, buffer, sizeof buffer)) > 0) {
      Emulate(std::string(buffer, static_cast<std::size_t>(n)));
    }
  }

  // One report of the session leader: a pid or a wait status, each one
  // int, written whole (far below PIPE_BUF).
  bool ReadReport(int *value) {
    return report_ >= 0 && read(report_, value, sizeof *value) == sizeof *value;
  }

  void Finish() {
    ended_ = true;
    waitpid(leader_, nullptr, 0);
    leader_ = -1;
  }

  int OpenStream(Stream stream, const std::string &content) {
    switch (stream) {
      case Stream::kTerminal:
        return Keep(dup(slave_));
      case Stream::kFile:
        return AnonymousFile(content);
      case Stream::kLivePipe: {
        int ends[2];
        if (pipe(ends) != 0) return -1;
        input_writer_ = Keep(ends[1]);
        return Keep(ends[0]);
      }
      case Stream::kPipe: {
        // Written and closed before the start, so the pipe ends after the
        // content.
        int ends[2];
        if (pipe(ends) != 0) return -1;
        const ssize_t written = write(ends[1], content.data(), content.size());
        close(ends[1]);
        if (written != static_cast<ssize_t>(content.size())) return -1;
        return Keep(ends[0]);
      }
      case Stream::kNullDevice:
        return Keep(open("/dev/null", O_RDWR));
      case Stream::kClosed:
        return -1;
    }
    return -1;
  }

  // The forked session leader: sets up the session, starts the program as
  // a job of its own (the foreground one unless `background`), reports
  // every wait status of it and takes `fg` and `bg` commands. Never
  // returns.
  [[noreturn]] void RunSession(const Launch &launch, char **argv, char **envp,
                               int report, int commands) {
    // Whatever the test runner ignores or blocks must not reach the
    // program: it would change how signals end it.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      signal(signal_number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // Without the harness's end of the terminal, the kernel hangs the
    // session up (SIGHUP to all of it) if the harness dies mid-test.
    close(master_);
    close(report_);
    close(command_);
    if (input_writer_ >= 0) close(input_writer_);

    if (setsid() < 0) _exit(126);
    if (launch.controlling_terminal && ioctl(slave_, TIOCSCTTY, 0) != 0) {
      _exit(126);
    }
    // Taking the terminal from the background stops a shell too.
    signal(SIGTTOU, SIG_IGN);
    const pid_t program = fork();
    if (program < 0) _exit(126);
    if (program == 0) {
      setpgid(0, 0);
      if (launch.controlling_terminal && !launch.background) {
        tcsetpgrp(slave_, getpid());
      }
      signal(SIGTTOU, SIG_DFL);
      // SIGQUIT would leave a core file in the working directory.
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (input_ >= 0) {
        dup2(input_, 0);
      } else {
        close(0);
      }
      if (output_ >= 0) {
        dup2(output_, 1);
        dup2(output_, 2);
      } else {
        close(1);
        close(2);
      }
      if (launch.unprivileged && geteuid() == 0 &&
          (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        _exit(126);
      }
      execve(argv[0], argv, envp);
      _exit(127);
    }
    setpgid(program, program);
    if (write(report, &program, sizeof program) != sizeof program) _exit(126);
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
      if (WaitReadable({commands}, kPollSliceMs) && read(commands, &command, 1) == 1) {
        // fg: the program's group takes the terminal; bg: the shell's does.
        tcsetpgrp(slave_, command == kForeground ? program : getpgrp());
        kill(-program, SIGCONT);
      }
    }
  }

  int master_ = -1;
  int slave_ = -1;
  int report_ = -1;
  int command_ = -1;
  int input_writer_ = -1;
  int input_ = -1;
  int output_ = -1;
  pid_t leader_ = -1;
  bool ended_ = false;
  VTerm *vterm_ = nullptr;
  VTermScreen *screen_ = nullptr;
  VTermState *state_ = nullptr;
  e2e::LinuxConsolePen console_pen_;
};

// gtest shows a table row by its name rather than as raw bytes.
template <typename Row>
auto operator<<(std::ostream &out, const Row &row) -> decltype(row.name, out) {
  return out << row.name;
}

// Names each instantiated case after its table row.
struct ByName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row> &row) const {
    return row.param.name;
  }
};

// --- one key on a terminal ---

// Linux can forbid TIOCSTI to all but privileged processes.
// Whether tcgetsid on a controlling terminal gives the session it belongs
// to, as the program's own rule for handing input back needs. Under
// qemu-user it does not: qemu answers TIOCGSID with garbage.
bool TerminalSessionIsKnown() {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    const bool known = setsid() != -1 && ioctl(slave, TIOCSCTTY, 0) == 0 &&
                       tcgetsid(slave) == getsid(0);
    _exit(known ? 0 : 1);
  }
  int status = 0;
  const bool known = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0;
  close(master);
  close(slave);
  return known;
}

// Why the program hands nothing back here, by the rules it applies itself;
// empty where it may. A case that needs input handed back is skipped, with
// this reason, where it cannot be.
std::string NoHandBackReason() {
  static const std::string reason = [] {
    std::ifstream setting("/proc/sys/dev/tty/legacy_tiocsti");
    int allowed = 1;
    setting >> allowed;
    if (allowed == 0 && geteuid() != 0) return std::string("dev.tty.legacy_tiocsti is 0");
    if (!TerminalSessionIsKnown())
      return std::string("tcgetsid does not give a controlling terminal's session (qemu-user)");
    return std::string();
  }();
  return reason;
}

bool MayHandBackInput() { return NoHandBackReason().empty(); }

struct KeyCase {
  const char *name;
  std::string bytes;  // what the terminal sends, all in one burst
  int code;
  // What the next reader gets: keys typed behind the key, and a byte that
  // broke a sequence off, go back into the terminal's input in the order
  // typed, as if typed after the prompt (Enter read as a newline).
  std::string left;
};

class KeyPress : public AnykeyOnTerminal,
                 public ::testing::WithParamInterface<KeyCase> {};

// Nothing of the key is echoed; what goes back is echoed as it would be
// when typed then, behind the prompt (a newline moves to the next row), and
// in the colour the terminal had before the prompt.
TEST_P(KeyPress, ExitsWithTheKeyCodeAndLeavesTheRestUnread) {
  const KeyCase &key = GetParam();
  if (!key.left.empty() && !MayHandBackInput())
    GTEST_SKIP() << "no input goes back here: " << NoHandBackReason();
  Open();
  Start();
  ASSERT_TRUE(WaitForKeyRead());
  const VTermPos prompt_end = Cursor();
  Press(key.bytes);
  EXPECT_EQ(Ending(), Exited(key.code));
  const std::size_t newline = key.left.rfind('\n');
  const bool new_row = newline != std::string::npos;
  const std::string last_line = new_row ? key.left.substr(newline + 1) : key.left;
  const int echo_row = prompt_end.row + (new_row ? 1 : 0);
  const int echo_col = new_row ? 0 : prompt_end.col;
  EXPECT_EQ(RowText(prompt_end.row).substr(static_cast<std::size_t>(prompt_end.col)),
            new_row ? "" : last_line)
      << "echoed behind the prompt";
  EXPECT_EQ(RowText(echo_row).substr(static_cast<std::size_t>(echo_col), last_line.size()),
            last_line);
  ExpectEchoInThePlainColour(echo_row, echo_col, last_line.size());
  EXPECT_EQ(Cursor().row, echo_row);
  EXPECT_EQ(Cursor().col, echo_col + static_cast<int>(last_line.size()));
  ExpectTerminalRestored();
  EXPECT_EQ(UnreadInput(), key.left);
}

const KeyCase kKeyCases[] = {
    {"Enter", "\r", 13, ""},
    {"Escape", "\x1b", 27, ""},
    {"Space", " ", 32, ""},
    {"LowerA", "a", 97, ""},
    {"CtrlC", "\x03", 3, ""},
    {"CtrlZ", "\x1a", 26, ""},
    {"CtrlBackslash", "\x1c", 28, ""},
    {"CtrlS", "\x13", 19, ""},
    {"CtrlQ", "\x11", 17, ""},
    {"CtrlD", "\x04", 4, ""},
    {"CursorUpCsi", "\x1b[A", 0, ""},
    {"CursorUpSs3", "\x1bOA", 0, ""},
    {"F1Ss3", "\x1bOP", 0, ""},
    {"F5", "\x1b[15~", 0, ""},
    {"CtrlCursorUp", "\x1b[1;5A", 0, ""},
    {"ShiftF3", "\x1b[1;2R", 0, ""},
    {"LinuxConsoleF1", "\x1b[[A", 0, ""},
    {"RxvtCtrlInsert", "\x1b[2^", 0, ""},
    {"RxvtShiftInsert", "\x1b[2$", 0, ""},
    {"RxvtCtrlShiftInsert", "\x1b[2@", 0, ""},
    {"AltX", "\x1bx", 0, ""},
    {"LatinSmallEAcute", "\xc3\xa9", 233, ""},
    {"EuroSign", "\xe2\x82\xac", 0, ""},
    {"InvalidByte", "\xff", 255, ""},
    {"IncompleteUtf8", "\xc3", 195, ""},
    {"KittyEscape", "\x1b[27u", 27, ""},
    {"KittyCtrlC", "\x1b[99;5u", 3, ""},
    // The keypad in application mode (ESC =) and in the kitty protocol.
    {"KeypadEnterSs3", "\x1bOM", 13, ""},
    {"KeypadPlusSs3", "\x1bOk", 43, ""},
    {"KeypadOneSs3", "\x1bOq", 49, ""},
    {"KittyKeypadEnter", "\x1b[57414u", 13, ""},
    {"KittyKeypadPlus", "\x1b[57413u", 43, ""},
    {"KittyKeypadOneWithNumLock", "\x1b[57400;129u", 49, ""},
    // What is no key press is skipped whole, and the key after it answers.
    {"FocusInThenA", "\x1b[Ia", 97, ""},
    {"FocusOutThenA", "\x1b[Oa", 97, ""},
    {"KittyReleaseThenB", "\x1b[97;1:3ub", 98, ""},
    {"KittyReleaseOfUpThenA", "\x1b[1;1:3Aa", 97, ""},
    {"KittyReleaseOfF1ThenA", "\x1b[1;1:3Pa", 97, ""},
    {"KittyReleaseOfPageUpThenA", "\x1b[5;1:3~a", 97, ""},
    {"DeviceAttributesThenA", "\x1b[?62;22c\x1b[>1;10;0ca", 97, ""},
    {"StatusAndCursorPositionThenA", "\x1b[0n\x1b[12;40R\x1b[1;1Ra", 97, ""},
    {"ModeReportThenA", "\x1b[?2004;2$ya", 97, ""},
    {"KittyFlagsThenA", "\x1b[?1ua", 97, ""},
    {"OscColourReplyThenA", "\x1b]11;rgb:1111/2222/3333\x1b\\a", 97, ""},
    {"OscEndedByBelThenA", "\x1b]10;rgb:ffff/ffff/ffff\x07" "a", 97, ""},
    {"DcsReplyThenA", "\x1bP>|xterm(390)\x1b\\a", 97, ""},
    {"ApcReplyThenA", "\x1b_Gi=31;OK\x1b\\a", 97, ""},
    {"PmAndSosThenA", "\x1b^pm\x1b\\\x1bXsos\x1b\\a", 97, ""},
    {"X10MouseClickThenA", "\x1b[M !!\x1b[M#!!a", 97, ""},
    {"SgrMouseClickThenA", "\x1b[<0;10;5M\x1b[<0;10;5ma", 97, ""},
    {"UrxvtMouseClickThenA", "\x1b[32;10;5M\x1b[35;10;5Ma", 97, ""},
    {"BracketedPasteThenA", "\x1b[200~echo pwned\r\x1b[201~a", 97, ""},
    {"PasteHoldingEscapesThenA", "\x1b[200~\x1b[A\x03\x1b]0;x\x07\r\x1b[201~a", 97, ""},
    {"StringCutOffByUp", "\x1b]11;rgb:1\x1b[A", 0, ""},
    // Keys behind the key, in the order typed.
    {"TwoLetters", "ab", 97, "b"},
    {"EnterBehindAKey", "a\r", 97, "\n"},
    {"CursorUpThenLetter", "\x1b[Aq", 0, "q"},
    {"KeypadEnterSs3ThenLetter", "\x1bOMq", 13, "q"},
    {"AltXThenLetter", "\x1bxq", 0, "q"},
    {"EuroSignThenLetter", "\xe2\x82\xacq", 0, "q"},
    {"BrokenUtf8ThenLetter", "\xc3q", 195, "q"},
    {"CsiBrokenByEnter", "\x1b[1\r", 0, "\n"},
    {"CsiBrokenByEnterThenLetters", "\x1b[1\rxy", 0, "\nxy"},
};

INSTANTIATE_TEST_SUITE_P(Keys, KeyPress, ::testing::ValuesIn(kKeyCases),
                         ByName());

// Typed while the terminal was cooked, the type-ahead has been echoed and
// edited already: it stays as it was, and is not echoed a second time.
TEST_F(AnykeyOnTerminal, KeyTypedBeforeTheStartIsTakenAtOnceAndTheRestStays) {
  Open();
  TypeAhead("xyz");
  Start();
  EXPECT_EQ(Ending(), Exited('x'));
  ExpectPromptAt(5);
  EXPECT_EQ(RowText(5), kPromptLine) << "type-ahead echoed again";
  ExpectTerminalRestored();
  EXPECT_EQ(UnreadInput(), "yz");
}

// A key typed ahead is read as the key it was typed as, although the cooked
// terminal has translated it (Enter into a line feed under ICRNL). What is
// left goes back as the terminal had it.
struct TypeAheadCase {
  const char *name;
  tcflag_t input_flags_set;      // on top of the distinctive settings (ICRNL)
  tcflag_t input_flags_cleared;
  std::string keys;
  VTermPos echo_end;  // where the echo leaves the cursor, from row 3, column 6
  int code;
  std::string left;
  bool read_past_the_key = false;  // what is left went back (TIOCSTI)
};

class TypedAhead : public AnykeyOnTerminal,
                   public ::testing::WithParamInterface<TypeAheadCase> {};

TEST_P(TypedAhead, GivesTheKeyTypedAndLeavesTheRestAsTheTerminalHadIt) {
  const TypeAheadCase &c = GetParam();
  if (c.read_past_the_key && !MayHandBackInput())
    GTEST_SKIP() << "no input goes back here: " << NoHandBackReason();
  ScreenSetup setup;
  setup.input_flags_set = c.input_flags_set;
  setup.input_flags_cleared = c.input_flags_cleared;
  Open(setup);
  TypeAheadUntilTheCursorIsAt(c.keys, c.echo_end);
  Start();
  EXPECT_EQ(Ending(), Exited(c.code));
  ExpectTerminalRestored();
  EXPECT_EQ(UnreadInput(), c.left);
}

const TypeAheadCase kTypeAheadCases[] = {
    // Echoed as a line break: the cursor moves to the start of row 4.
    {"EnterUnderIcrnl", 0, 0, "\r", {4, 0}, 13, ""},
    {"EnterThenLettersUnderIcrnl", 0, 0, "\rxy", {4, 2}, 13, "xy"},
    {"EnterUnderIcrnlAndInlcr", INLCR, 0, "\r", {4, 0}, 13, ""},
    {"CtrlJUnderIgncr", IGNCR, 0, "\n", {4, 0}, 10, ""},
    // A CR is no line break: ECHOCTL shows it as ^M.
    {"CtrlJUnderIcrnlAndInlcr", INLCR, 0, "\n", {3, 8}, 10, ""},
    {"EnterWithoutIcrnl", 0, ICRNL, "\r", {3, 8}, 13, ""},
    {"LetterThenEnter", 0, 0, "a\r", {4, 0}, 'a', "\n"},
    // The Enter that broke the sequence off goes back as the line feed it
    // had become.
    {"CsiBrokenByEnter", 0, 0, "\x1b[1\r", {4, 0}, 0, "\n", true},
};

INSTANTIATE_TEST_SUITE_P(Keys, TypedAhead, ::testing::ValuesIn(kTypeAheadCases), ByName());

// A Ctrl-S typed behind the key reaches the terminal as if typed after the
// prompt: under IXON it holds the terminal's output back, until Ctrl-Q. The
// program has put its colour back first, and ends.
TEST_F(AnykeyOnTerminal, CtrlSBehindTheKeyStopsTheTerminalNotTheProgram) {
  if (!MayHandBackInput()) GTEST_SKIP() << "no input goes back here: " << NoHandBackReason();
  Open();
  Start();
  ASSERT_TRUE(WaitForKeyRead());
  Press("a\x13");
  EXPECT_EQ(Ending(), Exited('a'));
  ExpectTerminalRestored();
  EXPECT_TRUE(OutputStopped());
  Press("\x11");
  EXPECT_TRUE(WaitUntil([&] { return !OutputStopped(); })) << "Ctrl-Q did not start it again";
  EXPECT_EQ(UnreadInput(), "");
}

// What is typed behind the key reaches a cooked reader as if typed after the
// prompt ended: Enter ends the line, Backspace (here ^H) erases.
struct CookedCase {
  const char *name;
  std::string bytes;  // in one burst, the key first
  int code;
  std::string line;   // what a cooked read gets next
};

class CookedReadAfterTheKey : public AnykeyOnTerminal,
                              public ::testing::WithParamInterface<CookedCase> {};

TEST_P(CookedReadAfterTheKey, GetsTheLineAsTyped) {
  if (!MayHandBackInput()) GTEST_SKIP() << "no input goes back here: " << NoHandBackReason();
  Open();
  Start();
  ASSERT_TRUE(WaitForKeyRead());
  Press(GetParam().bytes);
  EXPECT_EQ(Ending(), Exited(GetParam().code));
  ExpectTerminalRestored();
  EXPECT_EQ(CookedLine(), GetParam().line);
}

const CookedCase kCookedCases[] = {
    {"EnterEndsTheLine", "a\r", 'a', "\n"},
    {"BackspaceErases", "axy\x08z\r", 'a', "xz\n"},
    {"EnterThatBrokeASequenceOff", "\x1b[1\rls\r", 0, "\n"},
};

INSTANTIATE_TEST_SUITE_P(Lines, CookedReadAfterTheKey, ::testing::ValuesIn(kCookedCases),
                         ByName());

// Where the system's rules let nothing go back (here: the terminal is not
// the program's controlling terminal), nothing past the key is read: it
// stays queued as it came, raw, and nothing is echoed.
class NothingHandedBack : public AnykeyOnTerminal,
                          public ::testing::WithParamInterface<KeyCase> {
 protected:
  void ReadTheKeyOnAnotherTerminal(bool unprivileged) {
    Open();
    Launch launch;
    launch.controlling_terminal = false;
    launch.unprivileged = unprivileged;
    launch.output = Stream::kFile;
    Start(launch);
    ASSERT_TRUE(WaitUntil([&] { return IsRawInput(Settings()); }));
    const VTermPos before = Cursor();
    Press(GetParam().bytes);
    EXPECT_EQ(Ending(), Exited(GetParam().code));
    EXPECT_EQ(SettingsDifference(baseline_, Settings()), "");
    EXPECT_EQ(RowText(before.row), Marker(before.row)) << "something was echoed";
    EXPECT_EQ(Cursor().col, before.col) << "something was echoed";
    EXPECT_EQ(UnreadInput(), GetParam().left);
  }
};

TEST_P(NothingHandedBack, ReadsNoMoreThanTheKey) { ReadTheKeyOnAnotherTerminal(true); }

// The kernels would let root put bytes into any terminal; the program keeps
// to the rule that holds for everyone.
TEST_P(NothingHandedBack, ReadsNoMoreThanTheKeyAsRootToo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ReadTheKeyOnAnotherTerminal(false);
}

const KeyCase kNotHandedBackCases[] = {
    {"TwoLetters", "ab", 97, "b"},
    {"CursorUpThenLetters", "\x1b[Aqr", 0, "qr"},
    {"EnterBehindAKey", "a\r", 97, "\r"},
};

INSTANTIATE_TEST_SUITE_P(Keys, NothingHandedBack, ::testing::ValuesIn(kNotHandedBackCases),
                         ByName());

TEST_F(AnykeyOnTerminal, ArgumentsAndEnvironmentAreIgnored) {
  Open();
  Launch launch;
  launch.arguments = {"--help", "-n", "x"};
  launch.environment = {{"TERM=dumb", "NO_COLOR=1", "LANG=C"}};
  Start(launch);
  ASSERT_TRUE(WaitForKeyRead());
  Press("a");
  EXPECT_EQ(Ending(), Exited('a'));
  ExpectPromptAt(5);
  ExpectTerminalRestored();
}

// --- where the prompt lands ---

struct LayoutCase {
  const char *name;
  int rows;
  int cols;
  int start_row;    // the cursor's row when the program starts
  int prompt_row;   // where the prompt line begins
  int scrolled;     // rows the screen moved up
  VTermPos cursor;  // after the prompt
};

class PromptLayout : public AnykeyOnTerminal,
                     public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(PromptLayout, PromptAndCursorLandTwoRowsDownScrollingAndWrapping) {
  const LayoutCase &layout = GetParam();
  ScreenSetup setup;
  setup.rows = layout.rows;
  setup.cols = layout.cols;
  setup.cursor_row = layout.start_row;
  Open(setup);
  Start();
  ASSERT_TRUE(WaitForKeyRead());
  Press("a");
  ASSERT_EQ(Ending(), Exited('a'));

  ExpectPromptAt(layout.prompt_row);
  EXPECT_EQ(Cursor().row, layout.cursor.row);
  EXPECT_EQ(Cursor().col, layout.cursor.col);

  // Outside the prompt: the marker that scrolled there, or a blank row that
  // scrolled in; every cell on the painted background.
  const int prompt_begin = layout.prompt_row * layout.cols;
  int cells_off_background = 0;
  for (int row = 0; row < layout.rows; ++row) {
    const int source = row + layout.scrolled;
    std::string expected(static_cast<std::size_t>(layout.cols), ' ');
    if (source < layout.rows)
      expected.replace(0, Marker(source).size(), Marker(source));
    for (int col = 0; col < layout.cols; ++col) {
      const int index = row * layout.cols + col - prompt_begin;
      if (index >= 0 && index < kPromptLength) {
        expected[static_cast<std::size_t>(col)] = kPromptLine[index];
      }
      const VTermColor background = Cell(row, col).bg;
      if (!vterm_color_is_equal(&background, &painted_background_)) {
        ++cells_off_background;
      }
    }
    expected.erase(expected.find_last_not_of(' ') + 1);
    EXPECT_EQ(RowText(row), expected) << "row " << row;
  }
  EXPECT_EQ(cells_off_background, 0);
}

const LayoutCase kLayoutCases[] = {
    {"Row3Of80Columns", 25, 80, 3, 5, 0, {5, 52}},
    {"SecondLastRowScrollsByOne", 25, 80, 23, 24, 1, {24, 52}},
    {"BottomRowScrollsByTwo", 25, 80, 24, 24, 2, {24, 52}},
    {"Wraps40Columns", 25, 40, 3, 5, 0, {6, 12}},
    {"Wraps40ColumnsOnTheBottomRow", 25, 40, 24, 23, 3, {24, 12}},
    {"Fills52ColumnsExactly", 25, 52, 3, 5, 0, {6, 0}},
    {"Fills26ColumnsExactly", 25, 26, 3, 5, 0, {7, 0}},
    {"Fills13ColumnsExactly", 25, 13, 3, 5, 0, {9, 0}},
    {"Fills52ColumnsOnTheBottomRow", 25, 52, 24, 23, 3, {24, 0}},
};

INSTANTIATE_TEST_SUITE_P(Screens, PromptLayout,
                         ::testing::ValuesIn(kLayoutCases), ByName());

// --- colour ---

struct ColourCase {
  const char *name;
  const char *pen;  // what the previous program left set
};

class PromptColour : public AnykeyOnTerminal,
                     public ::testing::WithParamInterface<ColourCase> {};

TEST_P(PromptColour, BrightBlueOnTheBackgroundFoundThenDefaultForeground) {
  ScreenSetup setup;
  setup.pen = GetParam().pen;
  Open(setup);
  Start();
  ASSERT_TRUE(WaitForKeyRead());
  Press("a");
  ASSERT_EQ(Ending(), Exited('a'));
  ExpectPromptAt(5);
  ExpectTerminalRestored();
}

const ColourCase kColourCases[] = {
    {"LightGreyOnBlack", "\x1b[0;37;40m"},
    {"LightGreyOnBlue", "\x1b[0;37;44m"},
    {"WhiteOnRed", "\x1b[0;97;41m"},
    {"BlinkingWithEveryOtherRendition", "\x1b[0;1;2;3;4;5;7;8;9;37;40m"},
    {"TerminalDefaults", "\x1b[0m"},
};

INSTANTIATE_TEST_SUITE_P(Pens, PromptColour, ::testing::ValuesIn(kColourCases),
                         ByName());

// --- redirected streams ---

struct OutputCase {
  const char *name;
  Stream output;
};

class OutputRedirected : public AnykeyOnTerminal,
                         public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputRedirected, PromptStillOnTheTerminalAndNothingInTheStreams) {
  Open();
  Launch launch;
  launch.output = GetParam().output;
  Start(launch);
  ASSERT_TRUE(WaitForKeyRead());
  Press("a");
  EXPECT_EQ(Ending(), Exited('a'));
  ExpectPromptAt(5);
  ExpectTerminalRestored();
  if (GetParam().output == Stream::kFile) {
    EXPECT_EQ(OutputFileContent(), "");
  }
}

const OutputCase kOutputCases[] = {
    {"ToAFile", Stream::kFile},
    {"Closed", Stream::kClosed},
};

INSTANTIATE_TEST_SUITE_P(StdoutAndStderr, OutputRedirected,
                         ::testing::ValuesIn(kOutputCases), ByName());

struct InputCase {
  const char *name;
  Stream input;
  std::string bytes;
  int code;
  std::string left;  // for whoever reads stdin next
};

const InputCase kInputCases[] = {
    {"FileFirstByte", Stream::kFile, "A rest", 'A', " rest"},
    {"PipeFirstByte", Stream::kPipe, "A rest", 'A', " rest"},
    {"EscapeSequenceNotDecoded", Stream::kFile, "\x1b[A", 27, "[A"},
    {"Utf8NotDecoded", Stream::kPipe, "\xc3\xa9", 0xc3, "\xa9"},
    {"EmptyFileIsEndOfInput", Stream::kFile, "", 4, ""},
    {"NullDeviceIsEndOfInput", Stream::kNullDevice, "", 4, ""},
    {"ClosedIsEndOfInput", Stream::kClosed, "", 4, ""},
};

class StdinNotATerminal : public AnykeyOnTerminal,
                          public ::testing::WithParamInterface<InputCase> {};

TEST_P(StdinNotATerminal, FirstByteIsTheKeyWithoutWaitingAndTheRestStays) {
  Open();
  Launch launch;
  launch.input = GetParam().input;
  launch.input_bytes = GetParam().bytes;
  Start(launch);
  EXPECT_EQ(Ending(), Exited(GetParam().code));
  ExpectPromptAt(5);
  ExpectTerminalRestored();
  EXPECT_EQ(InputRest(), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(Inputs, StdinNotATerminal,
                         ::testing::ValuesIn(kInputCases), ByName());

// cron, setsid: no /dev/tty to write to.
class NoControllingTerminal : public AnykeyOnTerminal,
                              public ::testing::WithParamInterface<InputCase> {
};

TEST_P(NoControllingTerminal, PromptSkippedSilentlyAndFirstByteStillTheKey) {
  Open();
  Launch launch;
  launch.input = GetParam().input;
  launch.input_bytes = GetParam().bytes;
  launch.output = Stream::kFile;
  launch.controlling_terminal = false;
  Start(launch);
  EXPECT_EQ(Ending(), Exited(GetParam().code));
  EXPECT_EQ(OutputFileContent(), "");
  EXPECT_EQ(InputRest(), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(Inputs, NoControllingTerminal,
                         ::testing::ValuesIn(kInputCases), ByName());

// --- signals ---

struct SignalCase {
  const char *name;
  int number;
};

class EndedBySignal : public AnykeyOnTerminal,
                      public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndedBySignal, RestoresTheTerminalThenDiesOfTheSameSignal) {
  Open();
  Start();
  ASSERT_TRUE(WaitForKeyRead());
  ASSERT_EQ(kill(program_, GetParam().number), 0);
  EXPECT_EQ(Ending(), KilledBy(GetParam().number));
  ExpectPromptAt(5);
  ExpectTerminalRestored();
}

const SignalCase kTerminatingCases[] = {
    {"Term", SIGTERM}, {"Hup", SIGHUP}, {"Int", SIGINT}, {"Quit", SIGQUIT}};

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal,
                         ::testing::ValuesIn(kTerminatingCases), ByName());

// Each stop that concerns the terminal (Ctrl-Z from elsewhere, and the
// background stops) puts it back first; SIGCONT brings raw input back.
class StoppedBySignal : public AnykeyOnTerminal,
                        public ::testing::WithParamInterface<SignalCase> {};

TEST_P(StoppedBySignal, RestoresTheTerminalAndContinueResumesTheWait) {
  Open();
  Start();
  ASSERT_TRUE(WaitForKeyRead());

  ASSERT_EQ(kill(program_, GetParam().number), 0);
  int status = 0;
  ASSERT_TRUE(NextStatus(&status));
  ASSERT_TRUE(WIFSTOPPED(status)) << Describe(status);
  ExpectTerminalRestored();

  ASSERT_EQ(kill(program_, SIGCONT), 0);
  ASSERT_TRUE(NextStatus(&status));
  EXPECT_TRUE(WIFCONTINUED(status)) << Describe(status);
  ASSERT_TRUE(WaitForKeyRead()) << "raw input not back after SIGCONT";

  Press("a");
  EXPECT_EQ(Ending(), Exited('a'));
  ExpectTerminalRestored();
}

const SignalCase kStopCases[] = {
    {"Tstp", SIGTSTP}, {"Ttin", SIGTTIN}, {"Ttou", SIGTTOU}};

INSTANTIATE_TEST_SUITE_P(Signals, StoppedBySignal, ::testing::ValuesIn(kStopCases),
                         ByName());

// SIGSTOP cannot be caught: the shell puts its own settings back while the
// job is stopped, and the program takes raw input again when continued.
TEST_F(AnykeyOnTerminal, StoppedUncaughtTheShellResetsAndContinueBringsRawInputBack) {
  Open();
  Start();
  ASSERT_TRUE(WaitForKeyRead());
  ASSERT_EQ(kill(program_, SIGSTOP), 0);
  int status = 0;
  ASSERT_TRUE(NextStatus(&status));
  ASSERT_TRUE(WIFSTOPPED(status)) << Describe(status);
  ASSERT_TRUE(ResetSettings());

  ASSERT_EQ(kill(program_, SIGCONT), 0);
  ASSERT_TRUE(WaitForKeyRead()) << "raw input not back after SIGCONT";
  Press("a");
  EXPECT_EQ(Ending(), Exited('a'));
  ExpectTerminalRestored();
  EXPECT_EQ(UnreadInput(), "");
}

// --- job control ---

// Started as a background job (`anykey &`), the program is stopped for
// the terminal's sake, with the terminal as it was.
class InTheBackground : public AnykeyOnTerminal {
 protected:
  void StartStopped(int stop_signal, const ScreenSetup &setup = {}) {
    Open(setup);
    Launch launch;
    launch.background = true;
    Start(launch);
    int status = 0;
    ASSERT_TRUE(NextStatus(&status));
    ASSERT_TRUE(WIFSTOPPED(status)) << Describe(status);
    EXPECT_EQ(WSTOPSIG(status), stop_signal) << Describe(status);
    ExpectTerminalRestored();
  }

  // The prompt shows, and the read stops the program (SIGTTIN).
  void StartInTheBackground() {
    StartStopped(SIGTTIN);
    ExpectPromptAt(5);
  }
};

// Under `stty tostop` the prompt's own write stops it (SIGTTOU) before the
// prompt shows; in the foreground the prompt and its colour come, and go.
TEST_F(InTheBackground, StoppedByItsOwnPromptUnderTostopThenBroughtToTheForeground) {
  ScreenSetup setup;
  setup.tostop = true;
  StartStopped(SIGTTOU, setup);
  EXPECT_FALSE(ScreenContains("Qalto"));
  BringToForeground();
  ASSERT_TRUE(WaitForKeyRead());
  Press("a");
  EXPECT_EQ(Ending(), Exited('a'));
  ExpectPromptAt(5);
  ExpectTerminalRestored();
}

TEST_F(InTheBackground, BroughtToTheForegroundItReadsItsKey) {
  StartInTheBackground();
  BringToForeground();
  ASSERT_TRUE(WaitForKeyRead());
  Press("a");
  EXPECT_EQ(Ending(), Exited('a'));
  ExpectTerminalRestored();
  EXPECT_EQ(UnreadInput(), "");
}

// Stopped while it waits (SIGTSTP from elsewhere), then continued in the
// background (`bg`): its read stops it again (SIGTTIN), whether standard
// input blocks or was left non-blocking, and `fg` brings it back to its key.
struct BlockingCase {
  const char *name;
  bool nonblocking_input;
};

class ContinuedInTheBackground : public AnykeyOnTerminal,
                                 public ::testing::WithParamInterface<BlockingCase> {};

TEST_P(ContinuedInTheBackground, StopsOnItsReadUntilBroughtToTheForeground) {
  Open();
  Launch launch;
  launch.nonblocking_input = GetParam().nonblocking_input;
  Start(launch);
  ASSERT_TRUE(WaitForKeyRead());
  ASSERT_EQ(kill(program_, SIGTSTP), 0);
  int status = 0;
  ASSERT_TRUE(NextStatus(&status));
  ASSERT_TRUE(WIFSTOPPED(status)) << Describe(status);

  ContinueInTheBackground();
  ASSERT_TRUE(NextStatus(&status));
  EXPECT_TRUE(WIFCONTINUED(status)) << Describe(status);
  ASSERT_TRUE(NextStatus(&status)) << "still waiting in the background";
  ASSERT_TRUE(WIFSTOPPED(status)) << Describe(status);
  EXPECT_EQ(WSTOPSIG(status), SIGTTIN) << Describe(status);
  ExpectTerminalRestored();

  BringToForeground();
  ASSERT_TRUE(WaitForKeyRead());
  Press("a");
  EXPECT_EQ(Ending(), Exited('a'));
  ExpectTerminalRestored();
  EXPECT_EQ(UnreadInput(), "");
}

const BlockingCase kBlockingCases[] = {
    {"Blocking", false},
    {"NonBlocking", true},
};

INSTANTIATE_TEST_SUITE_P(Inputs, ContinuedInTheBackground, ::testing::ValuesIn(kBlockingCases),
                         ByName());

// A terminating signal, with the SIGCONT that shells (`kill %1`) and
// timeout send along to a stopped job, ends it promptly by that signal.
class EndedInTheBackground : public InTheBackground,
                             public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndedInTheBackground, DiesOfTheSignalWithTheTerminalAsItWas) {
  StartInTheBackground();
  ASSERT_EQ(kill(program_, GetParam().number), 0);
  ASSERT_EQ(kill(program_, SIGCONT), 0);
  EXPECT_EQ(Ending(), KilledBy(GetParam().number));
  ExpectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedInTheBackground,
                         ::testing::ValuesIn(kTerminatingCases), ByName());

// timeout runs its command as a job of its own, outside the terminal's
// foreground unless --foreground: the "press a key or wait" idiom.
struct TimeoutCase {
  const char *name;
  const char *script;  // run by sh with anykey's path as $0
  const char *keys;    // pressed once the key is awaited; none: wait
  int status;
};

class UnderTimeout : public AnykeyOnTerminal,
                     public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(UnderTimeout, EndsWithTheKeyOrTimeoutsStatus) {
  const TimeoutCase &c = GetParam();
  Open();
  Launch launch;
  launch.command = {"/bin/sh", "-c", c.script, kAnykey};
  const auto started = std::chrono::steady_clock::now();
  Start(launch);
  if (*c.keys != '\0') {
    ASSERT_TRUE(WaitForKeyRead());
    Press(c.keys);
  }
  EXPECT_EQ(Ending(), Exited(c.status));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ExpectPromptAt(5);
  ExpectTerminalRestored();
}

const TimeoutCase kTimeoutCases[] = {
    {"InAScript", "timeout 1 \"$0\"", "", 124},
    {"ForegroundNoKey", "timeout --foreground 1 \"$0\"", "", 124},
    {"ForegroundKey", "timeout --foreground 10 \"$0\"", "a", 97},
};

INSTANTIATE_TEST_SUITE_P(Scripts, UnderTimeout, ::testing::ValuesIn(kTimeoutCases),
                         ByName());

// --- the console's own operations, through a program of its own ---

// console_fixture writes through cprintf's directives, and text longer than
// its stack buffer, 10 digits a run.
TEST_F(AnykeyOnTerminal, CprintfFormatsDirectivesAndLongTextInOneColour) {
  Open();
  Launch launch;
  launch.command = {kConsoleFixture, "format"};
  Start(launch);
  EXPECT_EQ(Ending(), Exited(0));
  EXPECT_EQ(RowText(3), Marker(3) + "-42|text|Z|beef|  3.14|%");
  std::string digits;
  for (int row = 4; row < 12; ++row) digits += RowText(row);
  std::string expected;
  for (int run = 0; run < kFixtureRuns; ++run) expected += "0123456789";
  EXPECT_EQ(digits, expected);
  int not_bright_blue = 0;
  for (int row = 4; row < 12; ++row) {
    for (int col = 0; col < (row < 11 ? cols_ : 40); ++col) {
      if (Cell(row, col).fg.indexed.idx != kBrightBlue) ++not_bright_blue;
    }
  }
  EXPECT_EQ(not_bright_blue, 0);
  ExpectTerminalRestored();
}

// With standard input closed, the console's terminal must not take its
// number and pass for standard input.
TEST_F(AnykeyOnTerminal, ConsoleKeepsClearOfAClosedStandardInput) {
  Open();
  Launch launch;
  launch.command = {kConsoleFixture, "descriptors"};
  launch.input = Stream::kClosed;
  Start(launch);
  EXPECT_EQ(Ending(), Exited(0));
}

#if defined(__linux__)
// --- waiting costs nothing ---

struct ProcessSample {
  char state = 'X';  // as in /proc/<pid>/stat; X once it is gone
  unsigned long cpu_ticks = 0;
  unsigned long voluntary_switches = 0;
  bool signal_pending = false;
};

ProcessSample Sample(pid_t pid) {
  ProcessSample sample;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream stat_file(proc + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)),
                   std::istreambuf_iterator<char>());
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return sample;
  std::istringstream fields(stat.substr(name_end + 2));
  std::string skipped;
  fields >> sample.state;
  for (int field = 4; field <= 13; ++field) fields >> skipped;
  unsigned long user_ticks = 0;
  unsigned long system_ticks = 0;
  fields >> user_ticks >> system_ticks;
  sample.cpu_ticks = user_ticks + system_ticks;

  std::ifstream status_file(proc + "/status");
  std::string line;
  while (std::getline(status_file, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    const std::string value = line.substr(colon + 1);
    if (key == "voluntary_ctxt_switches") {
      sample.voluntary_switches = std::stoul(value);
    } else if (key == "SigPnd" || key == "ShdPnd") {
      sample.signal_pending =
          sample.signal_pending || std::stoull(value, nullptr, 16) != 0;
    }
  }
  return sample;
}

// Long enough that a polling loop with any sensible period wakes in it.
constexpr auto kQuietSpell = std::chrono::milliseconds(200);

// The program sleeps in the kernel: over a quiet spell it neither runs nor
// wakes up.
void ExpectAsleep(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (Sample(pid).state != 'S' && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
  }
  // This sleep is the measurement itself.
  const ProcessSample before = Sample(pid);
  std::this_thread::sleep_for(kQuietSpell);
  const ProcessSample after = Sample(pid);
  EXPECT_EQ(before.state, 'S');
  EXPECT_EQ(after.voluntary_switches, before.voluntary_switches)
      << "woke up while waiting for a key";
  EXPECT_EQ(after.cpu_ticks, before.cpu_ticks);
}

TEST_F(AnykeyOnTerminal, WaitsAsleepAndHarmlessSignalsDoNotEndTheWait) {
  Open();
  Start();
  ASSERT_TRUE(WaitForKeyRead());
  ExpectAsleep(program_);

  // A resized window and a finished child arrive as signals.
  ASSERT_TRUE(ResizeWindow(rows_ - 1, cols_ - 1));
  ASSERT_EQ(kill(program_, SIGCHLD), 0);
  ASSERT_TRUE(WaitUntil([&] {
    const ProcessSample now = Sample(program_);
    return now.state != 'R' && !now.signal_pending;
  }));
  Press("a");
  EXPECT_EQ(Ending(), Exited('a'));
}

// Standard input left non-blocking by an earlier program: still a wait in
// the kernel, and its flags (shared with that program) as they were.
TEST_F(AnykeyOnTerminal, NonBlockingTerminalStillWaitsAsleepForTheKey) {
  Open();
  Launch launch;
  launch.nonblocking_input = true;
  Start(launch);
  ASSERT_TRUE(WaitForKeyRead());
  ExpectAsleep(program_);
  Press("a");
  EXPECT_EQ(Ending(), Exited('a'));
  ExpectTerminalRestored();
  EXPECT_NE(InputFlags() & O_NONBLOCK, 0);
}

TEST_F(AnykeyOnTerminal, NonBlockingPipeStillWaitsAsleepForItsFirstByte) {
  Open();
  Launch launch;
  launch.input = Stream::kLivePipe;
  launch.nonblocking_input = true;
  Start(launch);
  ASSERT_TRUE(WaitUntil([&] { return ScreenContains("Qalto"); }));
  ExpectAsleep(program_);
  WriteInput("kx");
  EXPECT_EQ(Ending(), Exited('k'));
  EXPECT_NE(InputFlags() & O_NONBLOCK, 0);
  EXPECT_EQ(InputRest(), "x");
}
#endif

}  // namespace
