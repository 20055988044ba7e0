// A program on a pseudo-terminal, started the way a job-control shell
// starts a job (mini_shell.h): the terminal, the program's streams, its
// wait statuses, and what it left in the terminal's input.
#ifndef ANYKEY_TESTS_POSIX_HARNESS_PTY_SESSION_H
#define ANYKEY_TESTS_POSIX_HARNESS_PTY_SESSION_H

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// What the program's standard streams are connected to. kLivePipe is a
// pipe the test writes to while the program runs (PtySession::write_input).
enum class Stream { kTerminal, kFile, kPipe, kLivePipe, kNullDevice, kClosed };

struct Launch {
  Stream input = Stream::kTerminal;
  std::string input_bytes;            // content of the file or pipe on stdin
  bool nonblocking_input = false;     // stdin left O_NONBLOCK, as by an earlier program
  Stream output = Stream::kTerminal;  // stdout and stderr alike
  bool controlling_terminal = true;
  bool background = false;           // a job of its own, not the foreground one
  bool unprivileged = false;         // run as nobody when the tests run as root
  std::vector<std::string> command;  // the program and its first words
  std::vector<std::string> arguments;
  std::optional<std::vector<std::string>> environment;  // else inherited
};

// Wait statuses as words, so a failure says how the run really ended.
std::string exited(int code);
std::string killed_by(int signal_number);
std::string describe(int status);

// Terminal settings unlike any default, so that "restored" cannot be faked
// by setting hard-coded values: odd erase and kill characters, an odd
// speed, VMIN and VTIME that mean nothing in canonical mode. The rest of
// `settings` stays.
termios distinctive_settings(termios settings);

// Echo, canonical input, the signal and extended keys and flow control all
// off: each key reaches the reader as typed, but for the line-break
// translations, which anykey leaves in force.
bool is_raw_input(const termios &settings);

// Empty when the two are the same, else what differs.
std::string settings_difference(const termios &before, const termios &after);

class PtySession {
 public:
  PtySession() = default;
  PtySession(const PtySession &) = delete;
  PtySession &operator=(const PtySession &) = delete;
  // Kills a program that is still running, waits for the shell, closes
  // every descriptor.
  ~PtySession();

  // A pseudo-terminal of `rows` by `cols`; false (errno says why) if none.
  bool open(int rows, int cols);

  // The program's side of the terminal, for what asks it directly.
  int terminal() const { return slave_; }
  bool read_settings(termios *settings) const;
  termios settings() const {
    termios current{};
    read_settings(&current);
    return current;
  }
  bool set_settings(const termios &settings);

  // Starts `launch`'s program (its command, then its arguments) as the
  // mini shell's job. Empty when the shell is running, else what failed;
  // the shell reports the program's process id once it has started it
  // (poll_started).
  std::string start(const Launch &launch);
  // Whether the shell has said which process the program is (program()),
  // or why it could not start it (start_failure()).
  bool poll_started();
  pid_t program() const { return program_; }
  // Empty once the program runs, else the step that failed and why.
  std::string start_failure() const { return start_failure_; }
  // The next wait status of the program, if the shell has reported one.
  // Once one says the program has ended, the shell is waited for.
  bool poll_status(int *status);

  // What the terminal has written since (the program's output and the
  // echo), without waiting.
  std::string take_output();
  // Waits at most `timeout_ms` for output or a report of the shell.
  void wait_for_news(int timeout_ms) const;

  // Bytes typed on the terminal; all of them written.
  bool type(const std::string &bytes) const;
  // Types as much of `bytes`, from `from` on, as the terminal takes now,
  // without waiting, and returns how far it got: a burst longer than the
  // terminal holds goes in while its reader reads.
  std::size_t type_some(std::string_view bytes, std::size_t from) const;
  // Whether the terminal has something for a reader of it within
  // `timeout_ms`: under canonical input, a whole line or an end of file.
  // The kernel hands over all that was typed before it answers no.
  bool input_ready(int timeout_ms) const;
  // Bytes for the program's stdin when it is a live pipe.
  bool write_input(const std::string &bytes) const;
  // The file status flags of the program's stdin, shared with it.
  int input_flags() const;
  // The terminal's foreground process group (-1 once it has hung up).
  pid_t foreground_group() const;
  // `fg` and `bg` (mini_shell.h).
  bool bring_to_foreground() const;
  bool continue_in_the_background() const;
  // The kernel tells the foreground job with SIGWINCH.
  bool resize(int rows, int cols) const;
  // Whether the terminal holds its output back (a Ctrl-S under IXON): a
  // write that does not wait then writes nothing.
  bool output_stopped() const;
  // Writes `filler` on the program's side, over and over, until the
  // terminal takes no more because nothing reads its output, as with an
  // emulator that stopped reading; a write of the program's would wait
  // then. Returns how many bytes it wrote.
  std::size_t fill_output(char filler) const;
  // Closes the emulator's side: the terminal hangs up. Nothing can be
  // typed or read on it afterwards.
  void hang_up();

  // Input the program left in the terminal. Changes the settings to read
  // it, so compare the settings first.
  std::string unread_input();
  // The next line a cooked (canonical) reader gets, without waiting for
  // one: empty when no complete line is there.
  std::string cooked_line();
  // What the program wrote to its stdout and stderr, a file.
  std::string output_file_content();
  // What is left of the file or pipe on stdin, from where the program left
  // its (shared) file offset.
  std::string input_rest();

 private:
  int open_stream(Stream stream, const std::string &content);
  // One wait status the shell reported, one int. Every report, the
  // StartReport too, is written whole (far below PIPE_BUF).
  bool read_report(int *value);

  int master_ = -1;
  int slave_ = -1;
  int report_ = -1;
  int command_ = -1;
  int input_writer_ = -1;
  int input_ = -1;
  int output_ = -1;
  pid_t leader_ = -1;
  pid_t program_ = -1;
  std::string program_path_;
  bool unprivileged_ = false;
  std::string start_failure_;
  bool ended_ = false;
};

}  // namespace harness

#endif
