// driver.exe GROUP ANYKEY_EXE
//
// Runs anykey.exe through one group of test cases (harness.h, cases/) in a
// single Windows console, and prints one line per case: "ok NAME" or
// "FAIL NAME: ..." for each thing that went wrong. The exit status is the
// number of failed cases.
//
// Started from a shell under wine, the driver has no working console. It
// therefore starts a copy of itself with CREATE_NO_WINDOW, which gives the
// copy a console of its own with a real screen buffer and no window, hands
// the copy its standard output, and returns the copy's exit status. The
// copy runs the cases. Files for redirection are made in the working
// directory.
//
// Freestanding like the program itself: KERNEL32.dll, and SHELL32.dll for
// its command line. Shares nothing with the console under test but the
// prompt's text (src/prompt.h) and the formatter for its own report lines.
#include "harness.h"

#include <shellapi.h>
#include <stdarg.h>

#include "format.h"
#include "prompt.h"

namespace driver {
namespace {

// Passed by start_in_own_console and matched in run_command_line, so the copy knows it already has
// its console and does not start another one.
constexpr wchar_t kInConsoleFlag[] = L"--in-console";
// find_status_of_default_handler spells this flag out again inside its command line; the two texts
// must stay the same.
constexpr wchar_t kWaitForEventFlag[] = L"--wait-for-event";
constexpr DWORD kProgramTimeoutMs = 10000;
constexpr DWORD kWaitForModeMs = 5000;
constexpr DWORD kPollMs = 5;

// sizeof counts the terminating zero, so one is taken off. This works only while kPromptLine is a
// char array: on a pointer, sizeof would give the size of the pointer.
constexpr SHORT kPromptLength = sizeof kPromptLine - 1;

// The console as every case starts it, apart from what the case sets: the
// cells around the cursor in kSurroundingAttribute, and the current text
// attribute kCurrentAttribute.
constexpr WORD kSurroundingAttribute = 0x2E;
// Differs from kSurroundingAttribute, so that check_screen can tell a colour taken from the
// current attribute from one taken from the neighbouring cells.
constexpr WORD kCurrentAttribute = 0x5A;

constexpr SHORT kMostColumns = 80;
constexpr SHORT kMostRows = 50;
// 80 * 50 = 4000 cells, the size of each of the three screen arrays. The loops over a screen run
// to columns * rows without looking at this limit, so a case's screen must fit in it.
constexpr int kMostCells = kMostColumns * kMostRows;
constexpr int kMostReportedCells = 8;

// ---- the report -------------------------------------------------------------

HANDLE g_report = INVALID_HANDLE_VALUE;
// The report line being built. put_report_character fills it, and write_line sends it in one piece
// and empties it again.
char g_line[512];
unsigned g_line_length;
const char *g_case_name = "";
int g_case_failures;

// Drops what does not fit. It stops at 511 characters, which leaves the last place for the newline
// that write_line adds without a test of its own.
void put_report_character(char character) {
  if (g_line_length < sizeof g_line - 1) g_line[g_line_length++] = character;
}

void write_line() {
  g_line[g_line_length++] = '\n';
  DWORD written;
  WriteFile(g_report, g_line, g_line_length, &written, nullptr);
  g_line_length = 0;
}

// The formatter hands each character to put_report_character, its template argument, so the text
// collects in g_line before anything is written.
void report(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  console::format_text<put_report_character>(format, arguments);
  va_end(arguments);
  write_line();
}

// One line "FAIL case: what went wrong".
void fail(const char *format, ...) {
  // Counts messages, not cases: a case with three mismatches adds three here but only one to the
  // sum in run_group. run_case sets it back to zero.
  ++g_case_failures;
  // The prefix and the case name go in character by character, because the formatter is given only
  // the caller's format and arguments.
  for (const char *next = "FAIL "; *next != '\0'; ++next) put_report_character(*next);
  for (const char *next = g_case_name; *next != '\0'; ++next) put_report_character(*next);
  put_report_character(':');
  put_report_character(' ');
  va_list arguments;
  va_start(arguments, format);
  console::format_text<put_report_character>(format, arguments);
  va_end(arguments);
  write_line();
}

// ---- the console ------------------------------------------------------------

HANDLE g_console_input;
// Both console handles are opened by name in run_group rather than taken from the standard
// handles, as the driver's standard output is where the report goes.
HANDLE g_console_output;
DWORD g_status_of_default_handler;
const wchar_t *g_anykey_path;
// The screen before the run, as the console gave it back. expect_screen derives g_expected from
// it, and check_screen compares that with g_after. All three hold the cells row by row, so a
// cell's index is row * columns + column.
CHAR_INFO g_before[kMostCells];
CHAR_INFO g_after[kMostCells];
CHAR_INFO g_expected[kMostCells];
INPUT_RECORD g_records[kMostEvents];

// Makes the handles opened with it inheritable. start_program hands them to anykey.exe as standard
// handles, and these reach a new process only if they can be inherited.
SECURITY_ATTRIBUTES g_inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

HANDLE open_console(const wchar_t *name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &g_inheritable, OPEN_EXISTING, 0, nullptr);
}

bool read_cells(CHAR_INFO *cells, SHORT columns, SHORT rows) {
  // The right and bottom edges of a SMALL_RECT belong to the region, hence the - 1: 80 columns are
  // 0 to 79.
  SMALL_RECT region = {0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
  return ReadConsoleOutputW(g_console_output, cells, {columns, rows}, {0, 0}, &region) != FALSE;
}

// The buffer is resized with the window shrunk out of the way first: a
// buffer may never be smaller than its window.
bool set_up_screen(const Screen &screen) {
  // With inclusive edges, four zeros are a window of one cell, which fits in a buffer of whatever
  // size the case asks for.
  SMALL_RECT one_cell = {0, 0, 0, 0};
  if (!SetConsoleWindowInfo(g_console_output, TRUE, &one_cell) ||
      !SetConsoleScreenBufferSize(g_console_output, {screen.columns, screen.rows})) {
    fail("cannot make a %dx%d buffer (error %u)", screen.columns, screen.rows,
         static_cast<unsigned>(GetLastError()));
    return false;
  }
  // The window then grows to the whole buffer or to the largest the console allows, whichever is
  // smaller. With 50 rows wanted and 40 possible, its bottom edge is 39. The comparison reads the
  // buffer, not the window.
  const COORD largest = GetLargestConsoleWindowSize(g_console_output);
  SMALL_RECT window = {
      0, 0, static_cast<SHORT>((screen.columns < largest.X ? screen.columns : largest.X) - 1),
      static_cast<SHORT>((screen.rows < largest.Y ? screen.rows : largest.Y) - 1)};
  SetConsoleWindowInfo(g_console_output, TRUE, &window);

  for (int cell = 0; cell < screen.columns * screen.rows; ++cell) {
    // Each row is filled with one letter, so a scroll shows up as changed letters. With 80
    // columns, cell 165 is in row 2 and gets 'C'; row 26 starts again at 'A'.
    g_before[cell].Char.UnicodeChar = static_cast<wchar_t>(L'A' + cell / screen.columns % 26);
    g_before[cell].Attributes = kSurroundingAttribute;
  }
  // Set after the loop, which gave this cell the surrounding attribute as well. The cursor is
  // placed on the same cell below.
  g_before[screen.row * screen.columns + screen.column].Attributes = screen.attribute;
  SMALL_RECT region = {0, 0, static_cast<SHORT>(screen.columns - 1),
                       static_cast<SHORT>(screen.rows - 1)};
  if (!WriteConsoleOutputW(g_console_output, g_before, {screen.columns, screen.rows}, {0, 0},
                           &region) ||
      !SetConsoleCursorPosition(g_console_output, {screen.column, screen.row}) ||
      !SetConsoleTextAttribute(g_console_output, kCurrentAttribute)) {
    fail("cannot lay out the screen (error %u)", static_cast<unsigned>(GetLastError()));
    return false;
  }
  // What the console made of it is what the run is compared with.
  return read_cells(g_before, screen.columns, screen.rows);
}

// Serves both ends of a run: queue_events writes these records, and check_records_left builds them
// again to compare with what is still queued. Fields not set here stay zero.
INPUT_RECORD record_of(const Event &event) {
  INPUT_RECORD record = {};
  switch (event.kind) {
    case Kind::kKeyDown:
    case Kind::kKeyUp:
      record.EventType = KEY_EVENT;
      record.Event.KeyEvent.bKeyDown = event.kind == Kind::kKeyDown;
      record.Event.KeyEvent.wRepeatCount = event.repeat_count;
      record.Event.KeyEvent.wVirtualKeyCode = event.virtual_key;
      record.Event.KeyEvent.uChar.UnicodeChar = event.character;
      record.Event.KeyEvent.dwControlKeyState = event.control_keys;
      break;
    case Kind::kMouse:
      record.EventType = MOUSE_EVENT;
      record.Event.MouseEvent.dwMousePosition = {3, 4};
      record.Event.MouseEvent.dwButtonState = FROM_LEFT_1ST_BUTTON_PRESSED;
      break;
    case Kind::kFocus:
      record.EventType = FOCUS_EVENT;
      record.Event.FocusEvent.bSetFocus = TRUE;
      break;
    case Kind::kMenu:
      record.EventType = MENU_EVENT;
      record.Event.MenuEvent.dwCommandId = 1;
      break;
    case Kind::kBufferSize:
      record.EventType = WINDOW_BUFFER_SIZE_EVENT;
      record.Event.WindowBufferSizeEvent.dwSize = {80, 25};
      break;
    case Kind::kNone:
      break;
  }
  return record;
}

// Counts up to the first kNone, so a case's events must stand without a gap. A full array has no
// kNone and ends at kMostEvents.
int event_count(const Case &run) {
  int count = 0;
  while (count < kMostEvents && run.events[count].kind != Kind::kNone) ++count;
  return count;
}

bool queue_events(const Case &run, int count) {
  for (int index = 0; index < count; ++index) g_records[index] = record_of(run.events[index]);
  DWORD written = 0;
  // A count of zero is a success with nothing written. run_case passes zero when the case's
  // records are to come only after the program waits.
  if (count > 0 &&
      (!WriteConsoleInputW(g_console_input, g_records, static_cast<DWORD>(count), &written) ||
       written != static_cast<DWORD>(count))) {
    fail("cannot queue %d input records (error %u)", count, static_cast<unsigned>(GetLastError()));
    return false;
  }
  return true;
}

// Records other than key events match on their type alone, as record_of gives each kind one fixed
// content. For key events the control key state is left out of the comparison.
bool same_record(const INPUT_RECORD &left, const INPUT_RECORD &right) {
  if (left.EventType != right.EventType) return false;
  if (left.EventType != KEY_EVENT) return true;
  const KEY_EVENT_RECORD &a = left.Event.KeyEvent;
  const KEY_EVENT_RECORD &b = right.Event.KeyEvent;
  return a.bKeyDown == b.bKeyDown && a.wVirtualKeyCode == b.wVirtualKeyCode &&
         a.uChar.UnicodeChar == b.uChar.UnicodeChar && a.wRepeatCount == b.wRepeatCount;
}

// ---- one run ----------------------------------------------------------------

DWORD length_of(const char *bytes) {
  DWORD length = 0;
  while (bytes[length] != '\0') ++length;
  return length;
}

// Returns the handle the program gets as standard input. run_case closes it after the checks,
// except for the console's own handle, which all cases share, and the null of kNone.
HANDLE make_input(const Case &run) {
  DWORD written;
  const DWORD length = length_of(run.input_bytes);
  switch (run.input) {
    case Input::kConsole:
      return g_console_input;
    case Input::kNone:
      return nullptr;
    case Input::kNul:
      return CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &g_inheritable,
                         OPEN_EXISTING, 0, nullptr);
    case Input::kFile: {
      const HANDLE file = CreateFileW(L"input.txt", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &g_inheritable,
                                      CREATE_ALWAYS, 0, nullptr);
      WriteFile(file, run.input_bytes, length, &written, nullptr);
      // Back to the start, since the program inherits this same open file together with its
      // position. Without this it would begin at the end of what was just written.
      SetFilePointer(file, 0, nullptr, FILE_BEGIN);
      return file;
    }
    case Input::kPipe: {
      HANDLE reader, writer;
      if (!CreatePipe(&reader, &writer, &g_inheritable, 0)) return INVALID_HANDLE_VALUE;
      SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);
      // Nothing reads the pipe until the program starts, so input_bytes must fit in the pipe's
      // buffer; a longer text would block here.
      WriteFile(writer, run.input_bytes, length, &written, nullptr);
      // Closed: the program sees the end of the pipe after the bytes.
      CloseHandle(writer);
      // The driver keeps its reading end open during the run, so that check_input_left can still
      // look at the bytes the program left.
      return reader;
    }
  }
  return INVALID_HANDLE_VALUE;
}

HANDLE make_output(const Case &run) {
  switch (run.output) {
    case Output::kConsole:
      return g_console_output;
    case Output::kFile:
      return CreateFileW(L"output.txt", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &g_inheritable, CREATE_ALWAYS, 0,
                         nullptr);
    case Output::kNul:
      return CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &g_inheritable,
                         OPEN_EXISTING, 0, nullptr);
  }
  return INVALID_HANDLE_VALUE;
}

// Waits until the program has switched the input mode, which it does just
// before it reads; returns the mode it switched to.
DWORD wait_for_key_mode(DWORD mode_before) {
  // Polls every 5 ms for at most about 5000 ms. On a timeout the result equals mode_before, which
  // callers take to mean that no switch happened, so mode_before must be the mode in force when
  // the program starts.
  DWORD mode = mode_before;
  for (DWORD waited = 0; waited < kWaitForModeMs && mode == mode_before; waited += kPollMs) {
    Sleep(kPollMs);
    GetConsoleMode(g_console_input, &mode);
  }
  return mode;
}

bool start_program(const Case &run, HANDLE input, HANDLE output, PROCESS_INFORMATION *process) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  // Standard error goes to the same place as standard output, so with a redirected output
  // check_output_file sees text written to either.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  // An array and not a pointer to a literal, because CreateProcessW may write to the command line
  // it is given.
  wchar_t command_line[] = L"anykey.exe";
  if (!CreateProcessW(g_anykey_path, command_line, nullptr, nullptr, TRUE,
                      run.detached ? DETACHED_PROCESS : 0, nullptr, nullptr, &startup, process)) {
    fail("cannot start anykey.exe (error %u)", static_cast<unsigned>(GetLastError()));
    return false;
  }
  return true;
}

// Waits for the end, takes the exit status and closes both process handles, so it can be called
// only once for each process.
DWORD finish_program(const PROCESS_INFORMATION &process) {
  DWORD exit_code = 0;
  if (WaitForSingleObject(process.hProcess, kProgramTimeoutMs) != WAIT_OBJECT_0) {
    fail("anykey.exe did not end within %u ms", static_cast<unsigned>(kProgramTimeoutMs));
    TerminateProcess(process.hProcess, 255);
    // TerminateProcess returns before the process is gone. Waiting again makes sure that it no
    // longer touches the console when the checks read it, and that the exit status is final.
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return exit_code;
}

// ---- the checks -------------------------------------------------------------

// While the program waits: line input, echo and processed input off, and
// nothing else changed.
void check_waiting_mode(const Case &run) {
  // Two tests: none of the three flags is left, and putting them back gives the starting mode.
  // From 1F7, waiting in 1F0 passes, as 1F0 | 7 = 1F7; with mouse input off too, 1E0 | 7 = 1E7
  // fails. The starting mode must therefore have all three flags on.
  constexpr DWORD kCooked = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
  const DWORD waiting_mode = wait_for_key_mode(run.input_mode);
  if (waiting_mode == run.input_mode) {
    fail("the input mode stayed %x while the program waited", run.input_mode);
  } else if ((waiting_mode & kCooked) != 0 || (waiting_mode | kCooked) != run.input_mode) {
    fail("input mode %x while waiting: expected %x without line input, echo and processed input",
         waiting_mode, run.input_mode);
  }
}

void check_exit_status(const Case &run, DWORD exit_code) {
  // kStatusOfDefaultHandler is a marker in the case table and is replaced here by the status that
  // run_group found for this console.
  const DWORD expected =
      run.exit_status == kStatusOfDefaultHandler ? g_status_of_default_handler : run.exit_status;
  if (exit_code != expected) {
    fail("exit status %u, expected %u", static_cast<unsigned>(exit_code),
         static_cast<unsigned>(expected));
  }
}

void check_input_mode(const Case &run) {
  DWORD mode = 0;
  GetConsoleMode(g_console_input, &mode);
  if (mode != run.input_mode)
    fail("input mode %x after the run, expected %x as before", mode, run.input_mode);
}

void expect_screen(const Case &run) {
  const Screen &screen = run.screen;
  const Prompt &prompt = run.prompt;
  const int cells = screen.columns * screen.rows;
  for (int cell = 0; cell < cells; ++cell) {
    // A cell shows what stood `scrolled` rows below it. On 80 by 25 cells with one row scrolled,
    // cell 0 takes g_before[80], while cell 1920 would need cell 2000, which is past the end, and
    // so is blank.
    const int source = cell + prompt.scrolled * screen.columns;
    if (source < cells) {
      g_expected[cell] = g_before[source];
    } else {
      g_expected[cell].Char.UnicodeChar = L' ';
      g_expected[cell].Attributes = prompt.attribute;
    }
  }
  if (prompt.shown) {
    for (int index = 0; index < kPromptLength; ++index) {
      // The index simply runs on past the last column into the next row, which is how the prompt
      // wraps. On 40 columns, character 45 of a prompt in row 3 lands at 165, which is row 4,
      // column 5.
      CHAR_INFO &cell = g_expected[prompt.row * screen.columns + index];
      cell.Char.UnicodeChar = static_cast<wchar_t>(kPromptLine[index]);
      cell.Attributes = prompt.attribute;
    }
  }
}

void check_screen(const Case &run) {
  const Screen &screen = run.screen;
  if (!read_cells(g_after, screen.columns, screen.rows)) {
    fail("cannot read the screen back (error %u)", static_cast<unsigned>(GetLastError()));
    return;
  }
  expect_screen(run);
  int mismatches = 0;
  for (int cell = 0; cell < screen.columns * screen.rows; ++cell) {
    const CHAR_INFO &got = g_after[cell];
    const CHAR_INFO &want = g_expected[cell];
    if (got.Char.UnicodeChar == want.Char.UnicodeChar && got.Attributes == want.Attributes)
      continue;
    // Counts every mismatch but prints the first eight only. If a whole row of 80 cells is wrong,
    // that gives eight lines and one with the sum.
    if (++mismatches <= kMostReportedCells) {
      fail("row %d column %d: expected '%c'/%x, got '%c'/%x", cell / screen.columns,
           cell % screen.columns, static_cast<char>(want.Char.UnicodeChar), want.Attributes,
           static_cast<char>(got.Char.UnicodeChar), got.Attributes);
    }
  }
  if (mismatches > kMostReportedCells) fail("%d cells differ in all", mismatches);

  CONSOLE_SCREEN_BUFFER_INFO info;
  GetConsoleScreenBufferInfo(g_console_output, &info);
  const COORD cursor = info.dwCursorPosition;
  // Without a prompt the cursor must still be where set_up_screen put it.
  const SHORT want_row = run.prompt.shown ? run.prompt.cursor_row : screen.row;
  const SHORT want_column = run.prompt.shown ? run.prompt.cursor_column : screen.column;
  if (cursor.Y != want_row || cursor.X != want_column) {
    fail("cursor at %d,%d, expected %d,%d", cursor.Y, cursor.X, want_row, want_column);
  }
  if (info.wAttributes != kCurrentAttribute) {
    fail("current attribute %x, expected %x as before", info.wAttributes, kCurrentAttribute);
  }
}

void check_records_left(const Case &run) {
  const int count = event_count(run);
  DWORD queued = 0;
  GetNumberOfConsoleInputEvents(g_console_input, &queued);
  // A wrong number ends the check, since the records could not be paired with events. It also
  // keeps the peek below within `left`, as events_left is at most kMostEvents.
  if (queued != static_cast<DWORD>(run.events_left)) {
    fail("%u input records left, expected %d", static_cast<unsigned>(queued), run.events_left);
    return;
  }
  DWORD read = 0;
  INPUT_RECORD left[kMostEvents];
  if (queued > 0) PeekConsoleInputW(g_console_input, left, queued, &read);
  for (DWORD index = 0; index < read; ++index) {
    // The records left are the last ones queued. With three events and events_left 2, record 0 is
    // compared with events[1] and record 1 with events[2].
    const INPUT_RECORD want =
        record_of(run.events[count - run.events_left + static_cast<int>(index)]);
    if (!same_record(left[index], want)) {
      fail("input record %u left is not the one queued %d from the end",
           static_cast<unsigned>(index), run.events_left - static_cast<int>(index));
    }
  }
}

void check_input_left(const Case &run, HANDLE input) {
  if (run.input == Input::kFile) {
    const DWORD length = length_of(run.input_bytes);
    // Moving by zero from the current position only reports it. The position is shared with the
    // program, so it shows how far the program read: 1 byte of 5 read leaves 4.
    const DWORD position = SetFilePointer(input, 0, nullptr, FILE_CURRENT);
    if (static_cast<int>(length - position) != run.bytes_left) {
      fail("%d bytes of the file left unread, expected %d", static_cast<int>(length - position),
           run.bytes_left);
    }
  } else if (run.input == Input::kPipe) {
    DWORD available = 0;
    // Peeking counts the bytes without taking them out, and unlike a read it does not block on an
    // empty pipe.
    PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr);
    if (static_cast<int>(available) != run.bytes_left) {
      fail("%u bytes left in the pipe, expected %d", static_cast<unsigned>(available),
           run.bytes_left);
    }
  }
}

void check_output_file(const Case &run, HANDLE output) {
  if (run.output != Output::kFile) return;
  const DWORD size = GetFileSize(output, nullptr);
  if (size != 0) fail("standard output got %u bytes, expected none", static_cast<unsigned>(size));
}

// Runs anykey as the case describes and checks what follows from it;
// `during_wait` (if any) is called once the program waits for its key.
void run_case(const Case &run, void (*during_wait)(const Case &)) {
  g_case_name = run.name;
  g_case_failures = 0;
  // Removes records an earlier case left behind, which would otherwise be counted in
  // check_records_left or answer the prompt.
  FlushConsoleInputBuffer(g_console_input);
  const unsigned code_page_before = GetConsoleCP();
  if (run.code_page != 0 && !SetConsoleCP(run.code_page)) {
    fail("cannot set code page %u", run.code_page);
  }
  // The input mode is set before any record is queued, because the mode decides what the console
  // makes of a Ctrl-C record.
  if (set_up_screen(run.screen) && SetConsoleMode(g_console_input, run.input_mode)) {
    const int count = event_count(run);
    const HANDLE input = make_input(run);
    const HANDLE output = make_output(run);
    PROCESS_INFORMATION process;
    // Records that are not held back are queued before the program starts, so they are already
    // there at its first read. If queuing fails, the program is not started.
    if (queue_events(run, run.events_after_wait_starts ? 0 : count) &&
        start_program(run, input, output, &process)) {
      // The order matters: first the program is seen to wait, then during_wait acts, and the held
      // back records come last, since a key among them could end the wait.
      if (run.events_after_wait_starts || during_wait != nullptr) {
        check_waiting_mode(run);
        if (during_wait != nullptr) during_wait(run);
        if (run.events_after_wait_starts) queue_events(run, count);
      }
      // Must come before the other checks: they look at what the program left behind, which is
      // settled only once it has ended.
      check_exit_status(run, finish_program(process));
      check_input_mode(run);
      check_screen(run);
      check_records_left(run);
      check_input_left(run, input);
      check_output_file(run, output);
    }
    if (input != g_console_input && input != nullptr) CloseHandle(input);
    if (output != g_console_output) CloseHandle(output);
  }
  // Put back even if the setup failed, so that the code page of one case does not carry over into
  // the next.
  SetConsoleCP(code_page_before);
  if (g_case_failures == 0) report("ok %s", run.name);
}

// ---- a program without a handler --------------------------------------------

// Every process of the console gets the event; the driver ignores it.
void generate_ctrl_c() {
  // Group 0 addresses every process attached to the console, which includes the driver itself.
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    fail("cannot raise Ctrl-C (error %u)", static_cast<unsigned>(GetLastError()));
  }
}

// The driver run with kWaitForEventFlag: switches the input mode as anykey
// does and waits, with no handler of its own, until an event ends it.
void wait_for_event() {
  const HANDLE input = open_console(L"CONIN$");
  DWORD mode = 0;
  GetConsoleMode(input, &mode);
  // The change of mode is the signal that wait_for_key_mode looks for in the other process. It
  // needs processed input to be on beforehand, which the caller sees to by setting kInputMode.
  SetConsoleMode(input, mode & ~ENABLE_PROCESSED_INPUT);
  Sleep(INFINITE);
}

// What a Ctrl-C event makes of a program without a handler of its own.
DWORD find_status_of_default_handler() {
  // No case is running yet, so this name stands in the FAIL lines that fail and finish_program
  // write from here.
  g_case_name = "a program without a handler";
  SetConsoleMode(g_console_input, kInputMode);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  wchar_t command_line[] = L"driver.exe --wait-for-event";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  // Without creation flags the copy joins the driver's console, where the event will reach it. It
  // inherits no handles and opens the console's input by name.
  if (!CreateProcessW(self, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    fail("cannot start it (error %u)", static_cast<unsigned>(GetLastError()));
    return kStatusOfDefaultHandler;
  }
  // The event is raised only after the copy has shown, by switching the mode, that it is running
  // in this console.
  if (wait_for_key_mode(kInputMode) == kInputMode) fail("it did not switch the input mode");
  generate_ctrl_c();
  const DWORD status = finish_program(process);
  SetConsoleMode(g_console_input, kInputMode);  // it had no way to put it back
  report("a program without a handler ends with status %u on Ctrl-C",
         static_cast<unsigned>(status));
  return status;
}

// TRUE says the event is dealt with, so the system does not go on to the default handler, which
// would end the driver.
BOOL WINAPI ignore_console_event(DWORD) { return TRUE; }

// ---- the groups -------------------------------------------------------------

const Group *const kGroups[] = {&kScreenGroup, &kKeyGroup, &kRedirectionGroup, &kEventGroup};

// Lets run_group leave out the extra process for groups in which no case needs its status.
bool expects_status_of_default_handler(const Group &group) {
  for (int index = 0; index < group.count; ++index) {
    if (group.cases[index].exit_status == kStatusOfDefaultHandler) return true;
  }
  return false;
}

DWORD run_group(const wchar_t *name) {
  for (const Group *group : kGroups) {
    if (lstrcmpW(group->name, name) != 0) continue;
    g_console_input = open_console(L"CONIN$");
    g_console_output = open_console(L"CONOUT$");
    if (g_console_input == INVALID_HANDLE_VALUE || g_console_output == INVALID_HANDLE_VALUE) {
      report("no console");
      return 255;
    }
    // A handler function and not a null handler: ignoring Ctrl-C through a null handler is
    // inherited by child processes, and the programs started here must still receive the event.
    SetConsoleCtrlHandler(ignore_console_event, TRUE);
    if (expects_status_of_default_handler(*group))
      g_status_of_default_handler = find_status_of_default_handler();
    DWORD failed = 0;
    for (int index = 0; index < group->count; ++index) {
      run_case(group->cases[index], group->during_wait);
      // Read right after run_case, before the next case sets the count back to zero.
      if (g_case_failures > 0) ++failed;
    }
    report("%u of %d cases failed", static_cast<unsigned>(failed), group->count);
    return failed;
  }
  report("no such group");
  return 255;
}

// ---- the command line -------------------------------------------------------

// Appends `text` in double quotes to `line` at `length`.
int append_quoted(wchar_t *line, int length, const wchar_t *text) {
  // Returns the new length, after the trailing space, and writes no terminating zero; the caller
  // adds that after the last text. Two characters appended at 0 give 5. The caller must also
  // provide the room.
  line[length++] = L'"';
  while (*text != L'\0') line[length++] = *text++;
  line[length++] = L'"';
  line[length++] = L' ';
  return length;
}

DWORD start_in_own_console(const wchar_t *group, const wchar_t *anykey) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // Holds four texts of up to MAX_PATH characters: with quotes and a space each takes 263 places,
  // so 1052 in all, and the zero makes 1053 of 1056.
  wchar_t line[4 * MAX_PATH + 16];
  int length = append_quoted(line, 0, self);
  // The order must match run_command_line, which expects the flag as argument 1, the group as 2
  // and the path as 3.
  length = append_quoted(line, length, kInConsoleFlag);
  length = append_quoted(line, length, group);
  length = append_quoted(line, length, anykey);
  line[length] = L'\0';

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  // The copy's GetStdHandle returns this handle, so its report lines arrive where the first
  // driver's output goes, although it has another console.
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  if (!CreateProcessW(self, line, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process)) {
    report("cannot start the driver in a console of its own (error %u)",
           static_cast<unsigned>(GetLastError()));
    return 255;
  }
  // No time limit here: finish_program already limits each program the copy waits for.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 255;
  GetExitCodeProcess(process.hProcess, &exit_code);
  return exit_code;
}

DWORD run_command_line() {
  // Comes first, since report writes to this handle, also for errors in the command line itself.
  g_report = GetStdHandle(STD_OUTPUT_HANDLE);
  int count = 0;
  wchar_t **const arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) {
    report("cannot read the command line (error %u)", static_cast<unsigned>(GetLastError()));
    return 255;
  }
  // The forms are told apart by the number of arguments, which includes the program's own name,
  // and by the flag. A group and a path from the user make three, the copy's command line makes
  // four.
  if (count == 4 && lstrcmpW(arguments[1], kInConsoleFlag) == 0) {
    // Points into the array from CommandLineToArgvW, which therefore has to stay allocated for the
    // whole run.
    g_anykey_path = arguments[3];
    return run_group(arguments[2]);
  }
  if (count == 2 && lstrcmpW(arguments[1], kWaitForEventFlag) == 0) {
    wait_for_event();
    return 255;
  }
  if (count == 3) return start_in_own_console(arguments[1], arguments[2]);
  report("usage: driver.exe GROUP ANYKEY_EXE");
  return 255;
}

}  // namespace

// Stands outside the unnamed namespace so that group files can name it through harness.h;
// generate_ctrl_c is visible in this file only.
void raise_ctrl_c(const Case &) { generate_ctrl_c(); }

}  // namespace driver

// Takes no arguments and has no caller to return a status to, so run_command_line fetches the
// command line itself and ExitProcess passes on the result.
extern "C" void driver_start() { ExitProcess(driver::run_command_line()); }
