// The Windows test driver's harness: what a case says, and the groups of
// cases the driver runs (one file each in cases/, one CTest test each).
//
// A case lays out the screen buffer, sets the input mode and the code page,
// queues input records, starts anykey.exe in the same console with the
// standard handles it names, and says what must come of it. The harness
// then checks, for every case: the exit status, the input mode put back,
// every cell of the screen, the cursor and the current attribute, the
// records still queued, the bytes of a redirected input left unread, and
// that a redirected output got nothing. A case whose records come once the
// program waits, or whose group acts then (see Group), also checks the
// input mode while the program reads.
#ifndef ANYKEY_TESTS_WINDOWS_HARNESS_H
#define ANYKEY_TESTS_WINDOWS_HARNESS_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace driver {

// The screen buffer as a case starts it: `columns` by `rows` cells, each
// showing a letter that names its row, in an attribute of the harness's
// own but for the cell under the cursor, which gets `attribute`.
struct Screen {
  SHORT columns;
  SHORT rows;
  WORD attribute;
  SHORT row;
  SHORT column;
};

// The screen of every case that sets none.
constexpr Screen kPlainScreen = {80, 25, 0x07, 10, 0};

// The input mode a console under wine starts with, and every case unless
// it says otherwise.
constexpr DWORD kInputMode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                             ENABLE_MOUSE_INPUT | ENABLE_INSERT_MODE | ENABLE_QUICK_EDIT_MODE |
                             ENABLE_EXTENDED_FLAGS | ENABLE_AUTO_POSITION;
// Wine raises the Ctrl-C event when a Ctrl-C record is queued with processed
// input on, so cases that queue one start without it.
constexpr DWORD kInputModeForCtrlC = kInputMode & ~ENABLE_PROCESSED_INPUT;

// One input record. Only key events carry values; the others are of one
// fixed content each.
enum class Kind : unsigned char { kNone, kKeyDown, kKeyUp, kMouse, kFocus, kMenu, kBufferSize };

struct Event {
  Kind kind = Kind::kNone;
  WORD virtual_key = 0;
  wchar_t character = 0;
  DWORD control_keys = 0;
  WORD repeat_count = 1;
};

constexpr Event down(WORD virtual_key, wchar_t character, DWORD control_keys = 0) {
  return {Kind::kKeyDown, virtual_key, character, control_keys};
}
constexpr Event up(WORD virtual_key, wchar_t character, DWORD control_keys = 0) {
  return {Kind::kKeyUp, virtual_key, character, control_keys};
}
// A key held down until the console counted `count` repeats in one record.
constexpr Event repeated(WORD count, Event event) {
  event.repeat_count = count;
  return event;
}
constexpr Event kMouse = {Kind::kMouse};
constexpr Event kFocus = {Kind::kFocus};
constexpr Event kMenu = {Kind::kMenu};
constexpr Event kBufferSize = {Kind::kBufferSize};
constexpr Event kEnter = down(VK_RETURN, L'\r');
constexpr Event kLetterK = down('K', L'k');

constexpr int kMostEvents = 10;

// Standard input and output of the run: the console, none, or what the
// harness makes in the working directory.
enum class Input { kConsole, kNone, kFile, kPipe, kNul };
enum class Output { kConsole, kFile, kNul };

// Where the prompt must be after the run: the screen moved up by `scrolled`
// rows, the rows scrolled in blank in `attribute`, the prompt line from the
// first column of `row` in `attribute`, wrapping at the last column, and
// the cursor behind it. `shown` false: the screen must not change at all.
struct Prompt {
  SHORT row = 0;
  WORD attribute = 0;
  SHORT scrolled = 0;
  SHORT cursor_row = 0;
  SHORT cursor_column = 0;
  bool shown = true;
};

// The prompt on kPlainScreen.
constexpr Prompt kPlainPrompt = {12, 0x09, 0, 12, 52};
constexpr Prompt kNoPrompt = {.shown = false};

// Whatever a program without a console event handler of its own ends with
// (STATUS_CONTROL_C_EXIT on Windows, 0 under wine 8): the harness finds it
// by running one before a group that expects it.
constexpr DWORD kStatusOfDefaultHandler = 0xFFFFFFFF;

// One run of anykey.exe. Rows name the fields they set, in this order;
// the rest keep the values given here. The name and the exit status have
// none: a row that leaves them out is warned of (an error in CI).
struct Case {
  const char *name;
  // What the run starts with.
  Screen screen = kPlainScreen;
  DWORD input_mode = kInputMode;
  unsigned code_page = 0;                 // of the console's input; 0 leaves it
  Event events[kMostEvents] = {};         // queued before the program starts ...
  bool events_after_wait_starts = false;  // ... or once it waits for its key
  Input input = Input::kConsole;
  const char *input_bytes = "";  // of the file or the pipe
  Output output = Output::kConsole;
  bool detached = false;  // no console at all
  // What must come of it.
  DWORD exit_status;
  int events_left = 0;  // the last ones of `events`, still queued
  int bytes_left = 0;   // of the file or the pipe
  Prompt prompt = kPlainPrompt;
};

// A group of cases, run in one console: one CTest test. `during_wait`, if
// any, is called for each case once the program waits for its key.
struct Group {
  const wchar_t *name;
  const Case *cases;
  int count;
  void (*during_wait)(const Case &);
};

template <int count>
constexpr Group make_group(const wchar_t *name, const Case (&cases)[count],
                           void (*during_wait)(const Case &) = nullptr) {
  return {name, cases, count, during_wait};
}

// Raises the Ctrl-C event in the console, as a `during_wait`.
void raise_ctrl_c(const Case &);

// The groups, one file each in cases/.
extern const Group kScreenGroup;
extern const Group kKeyGroup;
extern const Group kRedirectionGroup;
extern const Group kEventGroup;

}  // namespace driver

#endif
