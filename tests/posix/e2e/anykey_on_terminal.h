// The fixture the end-to-end tests run anykey in: a pseudo-terminal with
// distinctive settings (harness/pty_session.h), painted and followed by a
// terminal emulator of the same size (harness/emulated_screen.h) and by a
// model of the Linux console's colours (harness/linux_console_pen.h), where they
// differ from libvterm's. The program is started the way a job-control
// shell starts a job (harness/mini_shell.h). The tests then look at the
// emulated screen, the exit status, the terminal settings and the input
// left unread afterwards; the expectations here are the ones many tests
// share.
#ifndef ANYKEY_TESTS_POSIX_E2E_ANYKEY_ON_TERMINAL_H
#define ANYKEY_TESTS_POSIX_E2E_ANYKEY_ON_TERMINAL_H

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "emulated_screen.h"
#include "linux_console_pen.h"
#include "program_copy.h"
#include "prompt.h"
#include "pty_session.h"

namespace e2e {

using harness::describe;
using harness::exited;
using harness::is_raw_input;
using harness::killed_by;
using harness::Launch;
using harness::settings_difference;
using harness::Stream;

constexpr char kAnykey[] = ANYKEY_BINARY;
constexpr char kConsoleFixture[] = CONSOLE_FIXTURE_BINARY;
// What kAnykey runs: the program's own file, and the emulator it runs under
// in a cross build (its words parted by spaces; empty where it runs
// natively). A run as nobody starts a copy of the file through them.
constexpr char kAnykeyFile[] = ANYKEY_FILE;
constexpr char kAnykeyEmulator[] = ANYKEY_EMULATOR;
// The README's first command from the program on, as a script that takes
// the program's path as its argument.
constexpr char kReadmeFirstRun[] = README_FIRST_RUN;

constexpr int kPromptLength = sizeof kPromptLine - 1;
// The prompt's last word. Once the screen shows it, the prompt has been
// written whole; on every screen width the tests use it stands on one row.
constexpr std::string_view kPromptEnd =
    std::string_view(kPromptLine).substr(std::string_view(kPromptLine).rfind(' ') + 1);

// SGR 94 in libvterm's palette: ANSI blue is 4, its bright variant 8 + 4.
constexpr std::uint8_t kBrightBlue = 12;

// How long a step may take before the test gives up. Generous: the machine
// is shared and the sanitizer build starts slowly. A passing run never
// waits this long.
constexpr auto kPatience = std::chrono::seconds(20);

// Longest single sleep while waiting for a condition that has no event to
// wake on (a change of the terminal settings).
constexpr int kPollSliceMs = 5;

// Every row is painted with its own marker so that scrolling shows.
std::string marker(int row);

// Why the program hands nothing back here, by the rules it applies itself;
// empty where it may. A case that needs input handed back is skipped, with
// this reason, where it cannot be.
std::string no_hand_back_reason();
inline bool may_hand_back_input() { return no_hand_back_reason().empty(); }

struct ScreenSetup {
  int rows = 25;
  int cols = 80;
  int cursor_row = 3;                 // the cursor waits behind this row's marker
  std::string pen = "\x1b[0;37;44m";  // light grey on blue
  bool tostop = false;                // background output stops the writer (stty tostop)
  tcflag_t input_flags_set = 0;       // c_iflag bits added to the settings
  tcflag_t input_flags_cleared = 0;   // and taken away
};

class AnykeyOnTerminal : public ::testing::Test {
 protected:
  // Opens a pseudo-terminal of the given size with the distinctive settings
  // and paints the emulator: the pen's colours over the whole screen, a
  // marker on every row, the cursor behind the marker of `cursor_row`. The
  // pen stays set, as a previous program would have left it.
  void open(const ScreenSetup &setup = {});

  // Keys typed before the program starts. The terminal echoes them as a
  // shell's terminal would; the echo is waited for so that it cannot land
  // in the middle of the prompt.
  void type_ahead(const std::string &keys);
  // The same for keys whose echo is no text to look for (Enter, control
  // keys): it is over once the cursor is at `echo_end` and the kernel has
  // handed the keys to the line discipline (those it does not echo too).
  void type_ahead_until_the_cursor_is_at(const std::string &keys, VTermPos echo_end);

  // Starts `launch`'s command, or anykey when it names none: as nobody
  // (launch.unprivileged, when the tests run as root), a copy of it that
  // nobody can reach wherever the build tree lies.
  void start(const Launch &launch = {});
  pid_t program() const { return session_.program(); }

  // The program has written its prompt, switched the terminal to raw input
  // and sleeps waiting for input: a key pressed now is read by it.
  ::testing::AssertionResult wait_for_key_read();

  void press(const std::string &keys);
  void write_input(const std::string &bytes);
  int input_flags() const { return session_.input_flags(); }
  void bring_to_foreground();
  void continue_in_the_background();
  bool output_stopped() const { return session_.output_stopped(); }
  bool resize_window(int rows, int cols) { return session_.resize(rows, cols); }

  // The next wait status of the program (stop, continue, end).
  ::testing::AssertionResult next_status(int *status);
  // How the program ended, once it has; all it wrote is on the screen then.
  // One that never ends is killed, so that the checks after it can read the
  // terminal (a blocked reader would hold them up).
  std::string ending();

  // What a shell does when its job stops: its own settings back.
  bool reset_settings() { return session_.set_settings(baseline_); }
  termios settings() const { return session_.settings(); }
  std::string unread_input() { return session_.unread_input(); }
  std::string cooked_line() { return session_.cooked_line(); }
  std::string output_file_content() { return session_.output_file_content(); }
  std::string input_rest() { return session_.input_rest(); }

  VTermScreenCell cell(int row, int col) const { return screen_->cell(row, col); }
  std::string row_text(int row) const { return screen_->row_text(row); }
  bool screen_contains(std::string_view text) const { return screen_->contains(std::string(text)); }
  VTermPos cursor() const { return screen_->cursor(); }

  // The prompt's 52 cells, in reading order from the start of `row`: its
  // characters, bright blue on the painted background, no other rendition;
  // on the Linux console, light blue on the background found.
  void expect_prompt_at(int row) const;
  // After the program: the terminal settings as before, the default
  // foreground, the painted background.
  void expect_terminal_restored() const;
#if defined(__linux__)
  // The program sleeps in the kernel: over a quiet spell it neither runs
  // nor wakes up.
  void expect_asleep() const;
#endif

  // Waits for `done`, feeding the emulator meanwhile.
  bool wait_until(const std::function<bool()> &done);

  termios baseline_{};
  VTermColor painted_background_{};
  std::uint8_t console_plain_ = 0;  // plain text on the Linux console, as painted
  int rows_ = 0;
  int cols_ = 0;

 private:
  void expect_prompt_on_the_linux_console() const;
  void emulate(const std::string &bytes);
  // Feeds everything the terminal has received so far into the emulators.
  void drain();

  std::unique_ptr<harness::ProgramCopy> program_copy_;
  harness::PtySession session_;
  std::unique_ptr<harness::EmulatedScreen> screen_;
  harness::LinuxConsolePen console_pen_;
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

}  // namespace e2e

#endif
