#include "anykey_on_terminal.h"

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "process_sample.h"

namespace e2e {
namespace {

std::string cursor_to(int row, int col) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

std::string hex(std::uint8_t attribute) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", attribute);
  return text;
}

// Whether tcgetsid on a controlling terminal gives the session it belongs
// to, as the program's own rule for handing input back needs. Under
// qemu-user it does not: qemu answers TIOCGSID with garbage.
bool terminal_session_is_known() {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    const bool known =
        setsid() != -1 && ioctl(slave, TIOCSCTTY, 0) == 0 && tcgetsid(slave) == getsid(0);
    _exit(known ? 0 : 1);
  }
  int status = 0;
  const bool known = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0;
  close(master);
  close(slave);
  return known;
}

#if defined(__linux__)
// Long enough that a polling loop with any sensible period wakes in it.
constexpr auto kQuietSpell = std::chrono::milliseconds(200);
#endif

}  // namespace

std::string marker(int row) {
  char text[16];
  std::snprintf(text, sizeof text, "row %02d", row);
  return text;
}

std::string no_hand_back_reason() {
  static const std::string reason = [] {
    // Linux can forbid TIOCSTI to all but privileged processes.
    std::ifstream setting("/proc/sys/dev/tty/legacy_tiocsti");
    int allowed = 1;
    setting >> allowed;
    if (allowed == 0 && geteuid() != 0) return std::string("dev.tty.legacy_tiocsti is 0");
    if (!terminal_session_is_known())
      return std::string("tcgetsid does not give a controlling terminal's session (qemu-user)");
    return std::string();
  }();
  return reason;
}

void AnykeyOnTerminal::open(const ScreenSetup &setup) {
  rows_ = setup.rows;
  cols_ = setup.cols;
  ASSERT_TRUE(session_.open(rows_, cols_)) << std::strerror(errno);

  termios initial{};
  ASSERT_TRUE(session_.read_settings(&initial));
  baseline_ = harness::distinctive_settings(initial);
  if (setup.tostop) baseline_.c_lflag |= TOSTOP;
  baseline_.c_iflag = (baseline_.c_iflag | setup.input_flags_set) & ~setup.input_flags_cleared;
  ASSERT_TRUE(session_.set_settings(baseline_));
  ASSERT_EQ(settings_difference(baseline_, settings()), "");

  // The emulator's replies to queries go back as terminal input.
  screen_ =
      std::make_unique<harness::EmulatedScreen>(rows_, cols_, [this](const std::string &reply) {
        if (!session_.type(reply)) ADD_FAILURE() << "reply lost";
      });

  std::string paint = setup.pen + "\x1b[2J";
  for (int row = 0; row < rows_; ++row) paint += cursor_to(row, 0) + marker(row);
  paint += cursor_to(setup.cursor_row, static_cast<int>(marker(0).size()));
  emulate(paint);
  painted_background_ = screen_->pen(VTERM_ATTR_BACKGROUND);
  console_plain_ = console_pen_.plain_attribute();
}

void AnykeyOnTerminal::type_ahead(const std::string &keys) {
  press(keys);
  ASSERT_TRUE(wait_until([&] { return screen_contains(keys); }))
      << "the type-ahead was never echoed";
}

void AnykeyOnTerminal::type_ahead_until_the_cursor_is_at(const std::string &keys,
                                                         VTermPos echo_end) {
  press(keys);
  ASSERT_TRUE(wait_until([&] {
    return cursor().row == echo_end.row && cursor().col == echo_end.col;
  })) << "the type-ahead's echo never took the cursor to row "
      << echo_end.row << ", column " << echo_end.col;
  // A key that is not echoed (Ctrl-D under canonical input) may not have
  // reached the line discipline yet: asking whether there is input makes
  // the kernel hand over everything typed first.
  session_.input_ready(0);
}

void AnykeyOnTerminal::start(const Launch &launch) {
  Launch run = launch;
  if (run.command.empty() && run.unprivileged && geteuid() == 0) {
    program_copy_ = std::make_unique<harness::ProgramCopy>(kAnykeyFile);
    ASSERT_EQ(program_copy_->error(), "");
    std::istringstream emulator(kAnykeyEmulator);
    for (std::string word; emulator >> word;) run.command.push_back(word);
    run.command.push_back(program_copy_->path());
  }
  if (run.command.empty()) run.command = {kAnykey};
  // From here on, what is printed is the program's (and the echo's).
  console_pen_.forget_printed();
  ASSERT_EQ(session_.start(run), "");
  ASSERT_TRUE(wait_until([&] { return session_.poll_started(); }))
      << "the session leader never started the program";
  ASSERT_EQ(session_.start_failure(), "") << "the program did not start";
}

::testing::AssertionResult AnykeyOnTerminal::wait_for_key_read() {
  const bool reading =
      harness::wait_until_reading(program(), session_.terminal(), kPatience,
                                  std::chrono::milliseconds(kPollSliceMs), [&] { drain(); });
  if (reading &&
      wait_until([&] { return screen_contains(kPromptEnd) && is_raw_input(settings()); }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "prompt shown: " << screen_contains(kPromptEnd)
                                       << ", raw input: " << is_raw_input(settings());
}

void AnykeyOnTerminal::press(const std::string &keys) { ASSERT_TRUE(session_.type(keys)); }

void AnykeyOnTerminal::write_input(const std::string &bytes) {
  ASSERT_TRUE(session_.write_input(bytes));
}

void AnykeyOnTerminal::bring_to_foreground() { ASSERT_TRUE(session_.bring_to_foreground()); }

void AnykeyOnTerminal::continue_in_the_background() {
  ASSERT_TRUE(session_.continue_in_the_background());
}

::testing::AssertionResult AnykeyOnTerminal::next_status(int *status) {
  if (wait_until([&] { return session_.poll_status(status); })) {
    drain();
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the program is still running";
}

std::string AnykeyOnTerminal::ending() {
  int status = 0;
  while (next_status(&status)) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) return describe(status);
  }
  kill(program(), SIGKILL);
  while (next_status(&status) && !WIFSIGNALED(status)) {
  }
  return "still running after " + std::to_string(kPatience.count()) + " s";
}

void AnykeyOnTerminal::expect_prompt_at(int row) const {
  std::string text;
  int not_bright_blue = 0;
  int off_background = 0;
  int with_rendition = 0;
  for (int i = 0; i < kPromptLength; ++i) {
    const VTermScreenCell c = cell(row + i / cols_, i % cols_);
    text += harness::EmulatedScreen::char_of(c);
    if (!VTERM_COLOR_IS_INDEXED(&c.fg) || c.fg.indexed.idx != kBrightBlue) {
      ++not_bright_blue;
    }
    if (!vterm_color_is_equal(&c.bg, &painted_background_)) ++off_background;
    if (c.attrs.bold || c.attrs.italic || c.attrs.underline || c.attrs.blink || c.attrs.reverse ||
        c.attrs.strike) {
      ++with_rendition;
    }
  }
  EXPECT_EQ(text, kPromptLine) << "prompt from row " << row;
  EXPECT_EQ(not_bright_blue, 0) << "prompt cells not bright blue";
  EXPECT_EQ(off_background, 0) << "prompt cells off the painted background";
  EXPECT_EQ(with_rendition, 0) << "prompt cells bold, italic, underlined, "
                                  "blinking, inverse or crossed out";
  expect_prompt_on_the_linux_console();
}

// On the Linux console the prompt's cells are light blue on the
// background found: 0x09 on black, 0x19 on blue.
void AnykeyOnTerminal::expect_prompt_on_the_linux_console() const {
  const auto &printed = console_pen_.printed();
  std::string text;
  for (const auto &glyph : printed) text += glyph.character;
  const std::size_t begin = text.find(kPromptLine);
  ASSERT_NE(begin, std::string::npos) << "the prompt was never written whole";
  const auto light_blue = static_cast<std::uint8_t>((console_plain_ & 0xF0) | 0x09);
  std::string wrong;
  for (std::size_t i = begin; i < begin + kPromptLength; ++i) {
    if (printed[i].attribute != light_blue) wrong += hex(printed[i].attribute) + " ";
  }
  EXPECT_EQ(wrong, "") << "Linux console attributes of prompt cells that are not "
                       << hex(light_blue);
}

void AnykeyOnTerminal::expect_terminal_restored() const {
  EXPECT_EQ(settings_difference(baseline_, settings()), "") << "terminal settings not restored";
  const VTermColor foreground = screen_->pen(VTERM_ATTR_FOREGROUND);
  const VTermColor background = screen_->pen(VTERM_ATTR_BACKGROUND);
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&foreground))
      << "foreground left at a colour, not the terminal default";
  EXPECT_TRUE(vterm_color_is_equal(&background, &painted_background_)) << "background changed";
  EXPECT_EQ(hex(console_pen_.attribute()), hex(console_plain_))
      << "on the Linux console, text written now would not be in the colour "
         "plain text had before";
}

#if defined(__linux__)
void AnykeyOnTerminal::expect_asleep() const {
  harness::wait_until_asleep(program(), kPatience, std::chrono::milliseconds(kPollSliceMs));
  // This sleep is the measurement itself.
  const harness::ProcessSample before = harness::sample_process(program());
  std::this_thread::sleep_for(kQuietSpell);
  const harness::ProcessSample after = harness::sample_process(program());
  EXPECT_EQ(before.state, 'S');
  EXPECT_EQ(after.voluntary_switches, before.voluntary_switches)
      << "woke up while waiting for a key";
  EXPECT_EQ(after.cpu_ticks, before.cpu_ticks);
}
#endif

bool AnykeyOnTerminal::wait_until(const std::function<bool()> &done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    drain();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    session_.wait_for_news(kPollSliceMs);
  }
}

void AnykeyOnTerminal::emulate(const std::string &bytes) {
  screen_->feed(bytes);
  console_pen_.feed(bytes);
}

void AnykeyOnTerminal::drain() {
  const std::string output = session_.take_output();
  if (!output.empty()) emulate(output);
}

}  // namespace e2e
