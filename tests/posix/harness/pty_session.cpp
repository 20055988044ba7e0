#include "pty_session.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sstream>
#include <thread>

#include "descriptors.h"
#include "mini_shell.h"

extern char **environ;

namespace harness {

std::string exited(int code) { return "exited with " + std::to_string(code); }

std::string killed_by(int signal_number) {
  return std::string("killed by ") + strsignal(signal_number);
}

std::string describe(int status) {
  if (WIFEXITED(status)) return exited(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return killed_by(WTERMSIG(status));
  if (WIFSTOPPED(status)) return std::string("stopped by ") + strsignal(WSTOPSIG(status));
  if (WIFCONTINUED(status)) return "continued";
  return "status " + std::to_string(status);
}

termios distinctive_settings(termios settings) {
  settings.c_iflag = BRKINT | ICRNL | IXON | IXANY | IMAXBEL | IUTF8;
  settings.c_oflag = OPOST | ONLCR;
  settings.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
  settings.c_cc[VERASE] = 0x08;
  settings.c_cc[VKILL] = 0x19;
  settings.c_cc[VMIN] = 3;
  settings.c_cc[VTIME] = 7;
  cfsetispeed(&settings, B19200);
  cfsetospeed(&settings, B19200);
  return settings;
}

bool is_raw_input(const termios &settings) {
  return (settings.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0 &&
         (settings.c_iflag & IXON) == 0;
}

std::string settings_difference(const termios &before, const termios &after) {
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
    field(("c_cc[" + std::to_string(i) + "]").c_str(), before.c_cc[i], after.c_cc[i]);
  }
  field("ispeed", cfgetispeed(&before), cfgetispeed(&after));
  field("ospeed", cfgetospeed(&before), cfgetospeed(&after));
  return out.str();
}

PtySession::~PtySession() {
  if (program_ > 0 && !ended_) kill(program_, SIGKILL);
  if (leader_ > 0) {
    if (program_ <= 0) kill(leader_, SIGKILL);
    waitpid(leader_, nullptr, 0);
  }
  for (int fd : {master_, slave_, report_, command_, input_writer_, input_, output_}) {
    if (fd >= 0) close(fd);
  }
}

bool PtySession::open(int rows, int cols) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return false;
  master_ = keep(master);
  slave_ = keep(slave);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

bool PtySession::read_settings(termios *settings) const { return tcgetattr(slave_, settings) == 0; }

bool PtySession::set_settings(const termios &settings) {
  return tcsetattr(slave_, TCSANOW, &settings) == 0;
}

std::string PtySession::start(const Launch &launch) {
  input_ = open_stream(launch.input, launch.input_bytes);
  output_ = open_stream(launch.output, "");
  if (launch.input != Stream::kClosed && input_ < 0) return "no standard input";
  if (launch.output != Stream::kClosed && output_ < 0) return "no standard output";

  std::vector<std::string> argument_text = launch.command;
  argument_text.insert(argument_text.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char *> argv;
  for (auto &text : argument_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment_text =
      launch.environment.value_or(std::vector<std::string>{});
  std::vector<char *> envp;
  for (auto &text : environment_text) envp.push_back(text.data());
  envp.push_back(nullptr);

  if (launch.nonblocking_input &&
      fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK) != 0) {
    return "standard input not made non-blocking";
  }

  int report[2];
  if (pipe(report) != 0) return "no report pipe";
  report_ = keep(report[0]);
  const int report_end = keep(report[1]);
  fcntl(report_, F_SETFL, fcntl(report_, F_GETFL) | O_NONBLOCK);
  int command[2];
  if (pipe(command) != 0) return "no command pipe";
  const int command_end = keep(command[0]);
  command_ = keep(command[1]);

  program_path_ = argument_text.front();
  unprivileged_ = launch.unprivileged && geteuid() == 0;
  leader_ = fork();
  if (leader_ < 0) return "no fork";
  if (leader_ == 0) {
    // Without the harness's end of the terminal, the kernel hangs the
    // session up (SIGHUP to all of it) if the harness dies mid-test.
    close(master_);
    close(report_);
    close(command_);
    if (input_writer_ >= 0) close(input_writer_);
    const Job job = {argv.data(),
                     launch.environment.has_value() ? envp.data() : environ,
                     slave_,
                     input_,
                     output_,
                     launch.controlling_terminal,
                     launch.background,
                     launch.unprivileged};
    run_mini_shell(job, report_end, command_end);
  }
  close(report_end);
  close(command_end);
  return "";
}

bool PtySession::poll_started() {
  StartReport start{};
  if (report_ < 0 || read(report_, &start, sizeof start) != sizeof start) return false;
  program_ = start.program;
  if (start.failed != StartStep::kNone) {
    const std::string step =
        start.failed == StartStep::kBecomingNobody
            ? "becoming nobody"
            : "starting " + program_path_ + (unprivileged_ ? " as nobody" : "");
    start_failure_ = step + ": " + std::strerror(start.error);
    ended_ = true;
    waitpid(leader_, nullptr, 0);
    leader_ = -1;
  }
  return true;
}

bool PtySession::poll_status(int *status) {
  if (!read_report(status)) return false;
  if (WIFEXITED(*status) || WIFSIGNALED(*status)) {
    ended_ = true;
    waitpid(leader_, nullptr, 0);
    leader_ = -1;
  }
  return true;
}

bool PtySession::read_report(int *value) {
  return report_ >= 0 && read(report_, value, sizeof *value) == sizeof *value;
}

std::string PtySession::take_output() { return read_rest(master_); }

void PtySession::wait_for_news(int timeout_ms) const {
  wait_readable({master_, report_}, timeout_ms);
}

bool PtySession::type(const std::string &bytes) const {
  return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::size_t PtySession::type_some(std::string_view bytes, std::size_t from) const {
  while (from < bytes.size()) {
    const ssize_t n = write(master_, bytes.data() + from, bytes.size() - from);
    if (n <= 0) break;
    from += static_cast<std::size_t>(n);
  }
  return from;
}

bool PtySession::input_ready(int timeout_ms) const { return wait_readable({slave_}, timeout_ms); }

bool PtySession::write_input(const std::string &bytes) const {
  return write(input_writer_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

int PtySession::input_flags() const { return fcntl(input_, F_GETFL); }

// Asked on the emulator's side: the slave's is this process's controlling
// terminal only for the programs of the session.
pid_t PtySession::foreground_group() const { return master_ >= 0 ? tcgetpgrp(master_) : -1; }

bool PtySession::bring_to_foreground() const { return write(command_, &kForeground, 1) == 1; }

bool PtySession::continue_in_the_background() const {
  return write(command_, &kBackground, 1) == 1;
}

bool PtySession::resize(int rows, int cols) const {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  return ioctl(master_, TIOCSWINSZ, &size) == 0;
}

// A write that does not block fails with EAGAIN while the output is held,
// but also while another writer (the program, putting its colour back)
// holds the terminal's write lock (tty_write_lock). Taken for held output,
// that would type a Ctrl-Q the program, still raw, reads as a byte; so
// the output is held only if every look, a few milliseconds apart, says so.
bool PtySession::output_stopped() const {
  constexpr int kLooks = 3;
  constexpr auto kBetweenLooks = std::chrono::milliseconds(2);
  const int fd = keep(dup(slave_));
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  bool stopped = true;
  for (int look = 0; look < kLooks && stopped; ++look) {
    if (look > 0) std::this_thread::sleep_for(kBetweenLooks);
    stopped = write(fd, " ", 1) < 0 && errno == EAGAIN;
  }
  close(fd);
  return stopped;
}

std::size_t PtySession::fill_output(char filler) const {
  const int fd = keep(dup(slave_));
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string chunk(256, filler);
  std::size_t written = 0;
  ssize_t n;
  while ((n = write(fd, chunk.data(), chunk.size())) > 0) written += static_cast<std::size_t>(n);
  close(fd);
  return written;
}

void PtySession::hang_up() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

std::string PtySession::unread_input() {
  termios raw = settings();
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(slave_, TCSANOW, &raw);
  return read_rest(slave_);
}

std::string PtySession::cooked_line() {
  const int flags = fcntl(slave_, F_GETFL);
  fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
  char buffer[256];
  const ssize_t n = read(slave_, buffer, sizeof buffer);
  fcntl(slave_, F_SETFL, flags);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

std::string PtySession::output_file_content() {
  lseek(output_, 0, SEEK_SET);
  return read_rest(output_);
}

std::string PtySession::input_rest() { return read_rest(input_); }

int PtySession::open_stream(Stream stream, const std::string &content) {
  switch (stream) {
    case Stream::kTerminal:
      return keep(dup(slave_));
    case Stream::kFile:
      return anonymous_file(content);
    case Stream::kLivePipe: {
      int ends[2];
      if (pipe(ends) != 0) return -1;
      input_writer_ = keep(ends[1]);
      return keep(ends[0]);
    }
    case Stream::kPipe: {
      // Written and closed before the start, so the pipe ends after the
      // content.
      int ends[2];
      if (pipe(ends) != 0) return -1;
      const ssize_t written = write(ends[1], content.data(), content.size());
      close(ends[1]);
      if (written != static_cast<ssize_t>(content.size())) return -1;
      return keep(ends[0]);
    }
    case Stream::kNullDevice:
      return keep(::open("/dev/null", O_RDWR));
    case Stream::kClosed:
      return -1;
  }
  return -1;
}

}  // namespace harness
