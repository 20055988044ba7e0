// driver.exe GROUP ANYKEY_EXE
//
// Runs anykey.exe through one group of test cases (see kGroups) in a single
// Windows console, and prints one line per case: "ok NAME: ..." or
// "FAIL NAME: ...". The exit status is the number of failed cases.
//
// Started from a shell under wine, the driver has no working console. It
// therefore starts a copy of itself with CREATE_NO_WINDOW, which gives the
// copy a console of its own with a real screen buffer and no window, hands
// the copy its standard output, and returns the copy's exit status. The
// copy runs the cases: for each it lays out the screen buffer, sets the
// input mode and the current attribute, queues key records, runs anykey in
// the same console and waits, then checks the exit status, every cell, the
// cursor, the records left in the input, the input mode and the current
// attribute. Files for redirection are made in the working directory.
//
// Freestanding like the program itself: KERNEL32.dll only. Deliberately
// shares nothing with the console under test but the formatter for its
// own report lines.
#define WIN32_LEAN_AND_MEAN
#include <stdarg.h>
#include <windows.h>

#include "format.h"

namespace {

constexpr wchar_t kInConsoleFlag[] = L"--in-console";
constexpr wchar_t kWaitForEventFlag[] = L"--wait-for-event";
constexpr DWORD kProgramTimeoutMs = 10000;
constexpr DWORD kWaitForModeMs = 5000;
constexpr DWORD kPollMs = 5;

constexpr char kPromptLine[] = "               Press any key to return back to Qalto";
constexpr SHORT kPromptLength = sizeof kPromptLine - 1;

// The console as every case starts it, apart from what the case sets: cells
// (a letter naming the row) in kSurroundingAttribute, the current text
// attribute kCurrentAttribute, and this input mode, which is what a console
// under wine starts with.
constexpr WORD kSurroundingAttribute = 0x2E;
constexpr WORD kCurrentAttribute = 0x5A;
constexpr DWORD kInputMode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                             ENABLE_MOUSE_INPUT | ENABLE_INSERT_MODE | ENABLE_QUICK_EDIT_MODE |
                             ENABLE_EXTENDED_FLAGS | ENABLE_AUTO_POSITION;
// Wine raises the Ctrl-C event when a Ctrl-C record is queued with processed
// input on, so cases that queue one start without it.
constexpr DWORD kInputModeForCtrlC = kInputMode & ~ENABLE_PROCESSED_INPUT;

constexpr SHORT kMostColumns = 80;
constexpr SHORT kMostRows = 50;
constexpr int kMostCells = kMostColumns * kMostRows;
constexpr int kMostEvents = 10;
constexpr int kMostReportedCells = 8;

// ---- the report -----------------------------------------------------------

HANDLE g_report = INVALID_HANDLE_VALUE;
char g_line[512];
unsigned g_line_length;
const char *g_case_name = "";
int g_case_failures;

void put_report_character(char character) {
  if (g_line_length < sizeof g_line - 1) g_line[g_line_length++] = character;
}

void write_line() {
  g_line[g_line_length++] = '\n';
  DWORD written;
  WriteFile(g_report, g_line, g_line_length, &written, nullptr);
  g_line_length = 0;
}

void report(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  console::format_text<put_report_character>(format, arguments);
  va_end(arguments);
  write_line();
}

// One line "FAIL case: what went wrong".
void fail(const char *format, ...) {
  ++g_case_failures;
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

// ---- what a case sets up ---------------------------------------------------

struct Screen {
  SHORT columns;
  SHORT rows;
  WORD attribute;  // of the cell under the cursor only
  SHORT row;
  SHORT column;
};

constexpr Screen kPlainScreen = {80, 25, 0x07, 10, 0};

enum class Kind : unsigned char { kNone, kKeyDown, kKeyUp, kMouse, kFocus, kMenu, kBufferSize };

struct Event {
  Kind kind;
  WORD virtual_key;
  wchar_t character;
  DWORD control_keys;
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
constexpr Event kMouse = {Kind::kMouse, 0, 0, 0};
constexpr Event kFocus = {Kind::kFocus, 0, 0, 0};
constexpr Event kMenu = {Kind::kMenu, 0, 0, 0};
constexpr Event kBufferSize = {Kind::kBufferSize, 0, 0, 0};
constexpr Event kEnter = down(VK_RETURN, L'\r');
constexpr Event kLetterK = down('K', L'k');

enum class Input { kConsole, kNone, kFile, kPipe, kNul };
enum class Output { kConsole, kFile, kNul };

// Where the prompt must be after the run: the screen moved up by
// `scrolled` rows, the rows scrolled in blank in `attribute`, the prompt
// line from the first column of `row` in `attribute`, wrapping at the last
// column, and the cursor behind it. `shown` false: the screen must not
// change at all.
struct Prompt {
  bool shown;
  SHORT row;
  WORD attribute;
  SHORT scrolled;
  SHORT cursor_row;
  SHORT cursor_column;
};

// The prompt on kPlainScreen.
constexpr Prompt kPlainPrompt = {true, 12, 0x09, 0, 12, 52};
constexpr Prompt kNoPrompt = {false, 0, 0, 0, 0, 0};

struct Run {
  const char *name;
  Screen screen;
  DWORD input_mode;
  unsigned code_page;  // of the console's input; 0 leaves it
  Event events[kMostEvents];
  Input input;
  const char *input_bytes;  // for a file or a pipe
  Output output;
  bool detached;  // no console at all
  bool events_after_wait_starts;
  // What must come of it.
  DWORD exit_code;
  int events_left;  // the last ones of `events`, still queued
  int bytes_left;   // of the file or pipe
  Prompt prompt;
};

// An exit status to expect: whatever a program without a console event
// handler of its own ends with (STATUS_CONTROL_C_EXIT on Windows, 0 under
// wine 8), found by running one.
constexpr DWORD kStatusOfDefaultHandler = 0xFFFFFFFF;

// ---- the console -----------------------------------------------------------

HANDLE g_console_input;
HANDLE g_console_output;
DWORD g_status_of_default_handler;
const wchar_t *g_anykey_path;
CHAR_INFO g_before[kMostCells];
CHAR_INFO g_after[kMostCells];
CHAR_INFO g_expected[kMostCells];
INPUT_RECORD g_records[kMostEvents];

SECURITY_ATTRIBUTES g_inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

HANDLE open_console(const wchar_t *name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &g_inheritable, OPEN_EXISTING, 0, nullptr);
}

bool read_cells(CHAR_INFO *cells, SHORT columns, SHORT rows) {
  SMALL_RECT region = {0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
  return ReadConsoleOutputW(g_console_output, cells, {columns, rows}, {0, 0}, &region) != FALSE;
}

// The buffer is resized with the window shrunk out of the way first: a
// buffer may never be smaller than its window.
bool set_up_screen(const Screen &screen) {
  SMALL_RECT one_cell = {0, 0, 0, 0};
  if (!SetConsoleWindowInfo(g_console_output, TRUE, &one_cell) ||
      !SetConsoleScreenBufferSize(g_console_output, {screen.columns, screen.rows})) {
    fail("cannot make a %dx%d buffer (error %u)", screen.columns, screen.rows,
         static_cast<unsigned>(GetLastError()));
    return false;
  }
  const COORD largest = GetLargestConsoleWindowSize(g_console_output);
  SMALL_RECT window = {
      0, 0, static_cast<SHORT>((screen.columns < largest.X ? screen.columns : largest.X) - 1),
      static_cast<SHORT>((screen.rows < largest.Y ? screen.rows : largest.Y) - 1)};
  SetConsoleWindowInfo(g_console_output, TRUE, &window);

  for (int cell = 0; cell < screen.columns * screen.rows; ++cell) {
    g_before[cell].Char.UnicodeChar = static_cast<wchar_t>(L'A' + cell / screen.columns % 26);
    g_before[cell].Attributes = kSurroundingAttribute;
  }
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

int event_count(const Run &run) {
  int count = 0;
  while (count < kMostEvents && run.events[count].kind != Kind::kNone) ++count;
  return count;
}

bool queue_events(const Run &run, int first, int count) {
  for (int index = 0; index < count; ++index)
    g_records[index] = record_of(run.events[first + index]);
  DWORD written = 0;
  if (count > 0 &&
      (!WriteConsoleInputW(g_console_input, g_records, static_cast<DWORD>(count), &written) ||
       written != static_cast<DWORD>(count))) {
    fail("cannot queue %d input records (error %u)", count, static_cast<unsigned>(GetLastError()));
    return false;
  }
  return true;
}

bool same_record(const INPUT_RECORD &left, const INPUT_RECORD &right) {
  if (left.EventType != right.EventType) return false;
  if (left.EventType != KEY_EVENT) return true;
  const KEY_EVENT_RECORD &a = left.Event.KeyEvent;
  const KEY_EVENT_RECORD &b = right.Event.KeyEvent;
  return a.bKeyDown == b.bKeyDown && a.wVirtualKeyCode == b.wVirtualKeyCode &&
         a.uChar.UnicodeChar == b.uChar.UnicodeChar && a.wRepeatCount == b.wRepeatCount;
}

// ---- one run ---------------------------------------------------------------

HANDLE make_input(const Run &run) {
  DWORD written;
  const char *bytes = run.input_bytes != nullptr ? run.input_bytes : "";
  DWORD length = 0;
  while (bytes[length] != '\0') ++length;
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
      WriteFile(file, bytes, length, &written, nullptr);
      SetFilePointer(file, 0, nullptr, FILE_BEGIN);
      return file;
    }
    case Input::kPipe: {
      HANDLE reader, writer;
      if (!CreatePipe(&reader, &writer, &g_inheritable, 0)) return INVALID_HANDLE_VALUE;
      SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);
      WriteFile(writer, bytes, length, &written, nullptr);
      // Closed: the program sees the end of the pipe after the bytes.
      CloseHandle(writer);
      return reader;
    }
  }
  return INVALID_HANDLE_VALUE;
}

HANDLE make_output(const Run &run) {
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
  DWORD mode = mode_before;
  for (DWORD waited = 0; waited < kWaitForModeMs && mode == mode_before; waited += kPollMs) {
    Sleep(kPollMs);
    GetConsoleMode(g_console_input, &mode);
  }
  return mode;
}

bool start_program(const Run &run, HANDLE input, HANDLE output, PROCESS_INFORMATION *process) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  wchar_t command_line[] = L"anykey.exe";
  if (!CreateProcessW(g_anykey_path, command_line, nullptr, nullptr, TRUE,
                      run.detached ? DETACHED_PROCESS : 0, nullptr, nullptr, &startup, process)) {
    fail("cannot start anykey.exe (error %u)", static_cast<unsigned>(GetLastError()));
    return false;
  }
  return true;
}

DWORD finish_program(const PROCESS_INFORMATION &process) {
  DWORD exit_code = 0;
  if (WaitForSingleObject(process.hProcess, kProgramTimeoutMs) != WAIT_OBJECT_0) {
    fail("anykey.exe did not end within %u ms", static_cast<unsigned>(kProgramTimeoutMs));
    TerminateProcess(process.hProcess, 255);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return exit_code;
}

void expect_screen(const Run &run) {
  const Screen &screen = run.screen;
  const Prompt &prompt = run.prompt;
  const int cells = screen.columns * screen.rows;
  for (int cell = 0; cell < cells; ++cell) {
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
      CHAR_INFO &cell = g_expected[prompt.row * screen.columns + index];
      cell.Char.UnicodeChar = static_cast<wchar_t>(kPromptLine[index]);
      cell.Attributes = prompt.attribute;
    }
  }
}

void check_screen(const Run &run) {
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
  const SHORT want_row = run.prompt.shown ? run.prompt.cursor_row : screen.row;
  const SHORT want_column = run.prompt.shown ? run.prompt.cursor_column : screen.column;
  if (cursor.Y != want_row || cursor.X != want_column) {
    fail("cursor at %d,%d, expected %d,%d", cursor.Y, cursor.X, want_row, want_column);
  }
  if (info.wAttributes != kCurrentAttribute) {
    fail("current attribute %x, expected %x as before", info.wAttributes, kCurrentAttribute);
  }
}

void check_records_left(const Run &run) {
  const int count = event_count(run);
  DWORD queued = 0;
  GetNumberOfConsoleInputEvents(g_console_input, &queued);
  if (queued != static_cast<DWORD>(run.events_left)) {
    fail("%u input records left, expected %d", static_cast<unsigned>(queued), run.events_left);
    return;
  }
  DWORD read = 0;
  INPUT_RECORD left[kMostEvents];
  if (queued > 0) PeekConsoleInputW(g_console_input, left, queued, &read);
  for (DWORD index = 0; index < read; ++index) {
    const INPUT_RECORD want =
        record_of(run.events[count - run.events_left + static_cast<int>(index)]);
    if (!same_record(left[index], want)) {
      fail("input record %u left is not the one queued %d from the end",
           static_cast<unsigned>(index), run.events_left - static_cast<int>(index));
    }
  }
}

void check_input_left(const Run &run, HANDLE input) {
  if (run.input == Input::kFile) {
    DWORD length = 0;
    while (run.input_bytes[length] != '\0') ++length;
    const DWORD position = SetFilePointer(input, 0, nullptr, FILE_CURRENT);
    if (static_cast<int>(length - position) != run.bytes_left) {
      fail("%d bytes of the file left unread, expected %d", static_cast<int>(length - position),
           run.bytes_left);
    }
  } else if (run.input == Input::kPipe) {
    DWORD available = 0;
    PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr);
    if (static_cast<int>(available) != run.bytes_left) {
      fail("%u bytes left in the pipe, expected %d", static_cast<unsigned>(available),
           run.bytes_left);
    }
  }
}

void check_output_file(const Run &run, HANDLE output) {
  if (run.output != Output::kFile) return;
  const DWORD size = GetFileSize(output, nullptr);
  if (size != 0) fail("standard output got %u bytes, expected none", static_cast<unsigned>(size));
}

// Runs anykey as the case describes and checks what follows from it;
// `during_wait` (if any) is called once the program waits for its key.
void run_case(const Run &run, void (*during_wait)(const Run &) = nullptr) {
  g_case_name = run.name;
  g_case_failures = 0;
  FlushConsoleInputBuffer(g_console_input);
  const unsigned code_page_before = GetConsoleCP();
  if (run.code_page != 0 && !SetConsoleCP(run.code_page)) {
    fail("cannot set code page %u", run.code_page);
  }
  if (set_up_screen(run.screen) && SetConsoleMode(g_console_input, run.input_mode)) {
    const int count = event_count(run);
    const HANDLE input = make_input(run);
    const HANDLE output = make_output(run);
    PROCESS_INFORMATION process;
    if (queue_events(run, 0, run.events_after_wait_starts ? 0 : count) &&
        start_program(run, input, output, &process)) {
      if (run.events_after_wait_starts || during_wait != nullptr) {
        const DWORD waiting_mode = wait_for_key_mode(run.input_mode);
        if (waiting_mode == run.input_mode) {
          fail("the input mode stayed %x while the program waited", run.input_mode);
        } else if ((waiting_mode &
                    (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT)) != 0 ||
                   (waiting_mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                    ENABLE_PROCESSED_INPUT) != run.input_mode) {
          fail(
              "input mode %x while waiting: expected %x without line input, echo and processed "
              "input",
              waiting_mode, run.input_mode);
        }
        if (during_wait != nullptr) during_wait(run);
        if (run.events_after_wait_starts) queue_events(run, 0, count);
      }
      const DWORD exit_code = finish_program(process);
      const DWORD expected_exit_code =
          run.exit_code == kStatusOfDefaultHandler ? g_status_of_default_handler : run.exit_code;
      if (exit_code != expected_exit_code) {
        fail("exit status %u, expected %u", static_cast<unsigned>(exit_code),
             static_cast<unsigned>(expected_exit_code));
      }
      DWORD mode = 0;
      GetConsoleMode(g_console_input, &mode);
      if (mode != run.input_mode)
        fail("input mode %x after the run, expected %x as before", mode, run.input_mode);
      check_screen(run);
      check_records_left(run);
      check_input_left(run, input);
      check_output_file(run, output);
    }
    if (input != g_console_input && input != nullptr) CloseHandle(input);
    if (output != g_console_output) CloseHandle(output);
  }
  SetConsoleCP(code_page_before);
  if (g_case_failures == 0) report("ok %s", run.name);
}

// ---- the cases -------------------------------------------------------------

// The attribute comes from the cell under the cursor (never from the
// console's current attribute, nor from the cells around it): background
// kept, bit 7 and the COMMON_LVB bits cleared, foreground 9. The line
// feeds scroll the whole buffer at its bottom row, and the prompt wraps at
// its last column.
// A screen case: Enter queued, the prompt as given.
constexpr Run screen_case(const char *name, Screen screen, Prompt prompt) {
  // clang-format off
  return {name, screen, kInputMode, 0, {kEnter},
          Input::kConsole, nullptr, Output::kConsole, false, false,
          13, 0, 0, prompt};
  // clang-format on
}

constexpr WORD kReverseGrid = COMMON_LVB_REVERSE_VIDEO | COMMON_LVB_GRID_HORIZONTAL;

// Screen: columns rows attribute row column.
// Prompt: shown row attribute scrolled cursor_row cursor_column.
constexpr Run kScreenCases[] = {
    screen_case("attribute 07", {80, 25, 0x07, 10, 5}, {true, 12, 0x09, 0, 12, 52}),
    screen_case("attribute 17", {80, 25, 0x17, 3, 70}, {true, 5, 0x19, 0, 5, 52}),
    screen_case("attribute 4F", {80, 25, 0x4F, 0, 0}, {true, 2, 0x49, 0, 2, 52}),
    screen_case("attribute 87", {80, 25, 0x87, 20, 79}, {true, 22, 0x09, 0, 22, 52}),
    screen_case("attribute 17 underscored", {80, 25, COMMON_LVB_UNDERSCORE | 0x17, 4, 1},
                {true, 6, 0x19, 0, 6, 52}),
    screen_case("attribute CF reversed", {80, 25, kReverseGrid | 0xCF, 7, 9},
                {true, 9, 0x49, 0, 9, 52}),
    screen_case("bottom row scrolls by two", {80, 25, 0x07, 24, 30}, {true, 24, 0x09, 2, 24, 52}),
    screen_case("row above the bottom scrolls by one", {80, 25, 0x1E, 23, 0},
                {true, 24, 0x19, 1, 24, 52}),
    screen_case("40 columns wrap after return b", {40, 25, 0x07, 5, 3}, {true, 7, 0x09, 0, 8, 12}),
    screen_case("40 columns at the bottom", {40, 25, 0x07, 23, 10}, {true, 23, 0x09, 2, 24, 12}),
    screen_case("52 columns end at the margin", {52, 25, 0x07, 5, 0}, {true, 7, 0x09, 0, 8, 0}),
    screen_case("52 columns at the bottom", {52, 25, 0x07, 24, 7}, {true, 23, 0x09, 3, 24, 0}),
    screen_case("50 rows", {80, 50, 0x17, 49, 12}, {true, 49, 0x19, 2, 49, 52}),
};

// A key case on the plain screen, from the console's own input.
constexpr Run key_case(const char *name, DWORD exit_code, int events_left, Event e0, Event e1 = {},
                       Event e2 = {}, Event e3 = {}, Event e4 = {}, Event e5 = {}, Event e6 = {},
                       Event e7 = {}, Event e8 = {}, Event e9 = {}) {
  // clang-format off
  return {name, kPlainScreen, kInputMode, 0, {e0, e1, e2, e3, e4, e5, e6, e7, e8, e9},
          Input::kConsole, nullptr, Output::kConsole, false, false,
          exit_code, events_left, 0, kPlainPrompt};
  // clang-format on
}

constexpr Run in_code_page(unsigned code_page, Run run) {
  run.code_page = code_page;
  return run;
}

constexpr Run with_ctrl_c_mode(Run run) {
  run.input_mode = kInputModeForCtrlC;
  return run;
}

constexpr Run after_wait_starts(Run run) {
  run.events_after_wait_starts = true;
  return run;
}

constexpr DWORD kAltGr = RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED;
constexpr DWORD kAltNumLock = LEFT_ALT_PRESSED | NUMLOCK_ON;
constexpr wchar_t kSmallEAcute = 0x00E9;
constexpr wchar_t kEuroSign = 0x20AC;
constexpr wchar_t kSmallAMacron = 0x0101;                // 1252 would make it a plain a
constexpr Event kEAcute = down(VK_OEM_2, kSmallEAcute);  // wherever a layout has it
constexpr Event kEuro = down('E', kEuroSign, kAltGr);
constexpr Event kAMacron = down('A', kSmallAMacron);
constexpr wchar_t kSmallACircumflex = 0x00E2;
constexpr wchar_t kSmallECircumflex = 0x00EA;
// A dead key as the console reports it: an accent key that types nothing.
constexpr Event kDeadCircumflex = down(VK_OEM_5, 0);  // German ^
// U+1F600 in UTF-16, as the emoji panel or a paste sends it: two packet
// keys, or two releases of Alt.
constexpr wchar_t kHighHalf = 0xD83D;
constexpr wchar_t kLowHalf = 0xDE00;
constexpr Event kAltDown = down(VK_MENU, 0, LEFT_ALT_PRESSED);

constexpr Run kKeyCases[] = {
    key_case("Enter", 13, 0, kEnter),
    key_case("Escape", 27, 0, down(VK_ESCAPE, 0x1B)),
    key_case("Escape without its character", 27, 0, down(VK_ESCAPE, 0)),
    key_case("Enter Tab Backspace without their characters", 9, 2, down(VK_TAB, 0),
             down(VK_BACK, 0), down(VK_RETURN, 0)),
    key_case("Backspace without its character", 8, 0, down(VK_BACK, 0)),
    key_case("space", 32, 0, down(VK_SPACE, L' ')),
    key_case("a", 97, 0, down('A', L'a')),
    key_case("Shift+a", 65, 0, down(VK_SHIFT, 0, SHIFT_PRESSED), down('A', L'A', SHIFT_PRESSED)),
    with_ctrl_c_mode(key_case("Ctrl-C", 3, 0, down(VK_CONTROL, 0, LEFT_CTRL_PRESSED),
                              down('C', 3, LEFT_CTRL_PRESSED))),
    key_case("Ctrl-Z", 26, 0, down('Z', 26, LEFT_CTRL_PRESSED)),
    key_case("F1 gives 0 and leaves nothing", 0, 0, down(VK_F1, 0)),
    key_case("Up gives 0 and leaves nothing", 0, 0, down(VK_UP, 0, ENHANCED_KEY)),
    key_case("Alt+x gives 0", 0, 0, down(VK_MENU, 0, LEFT_ALT_PRESSED),
             down('X', L'x', LEFT_ALT_PRESSED)),
    key_case("AltGr+Q gives @", 64, 0, down(VK_MENU, 0, kAltGr | ENHANCED_KEY),
             down('Q', L'@', kAltGr)),
    in_code_page(850, key_case("e acute in code page 850", 130, 0, kEAcute)),
    in_code_page(437, key_case("e acute in code page 437", 130, 0, kEAcute)),
    in_code_page(1252, key_case("e acute in code page 1252", 233, 0, kEAcute)),
    in_code_page(65001, key_case("e acute in UTF-8", 233, 0, kEAcute)),
    in_code_page(1252, key_case("euro sign in code page 1252", 128, 0, kEuro)),
    in_code_page(850, key_case("euro sign not in code page 850", 0, 0, kEuro)),
    in_code_page(1252, key_case("a with macron has no look-alike in 1252", 0, 0, kAMacron)),
    in_code_page(65001, key_case("euro sign beyond U+00FF in UTF-8", 0, 0, kEuro)),
    in_code_page(850,
                 key_case("Alt+0233 composes e acute", 130, 0, down(VK_MENU, 0, LEFT_ALT_PRESSED),
                          down(VK_NUMPAD0, 0, kAltNumLock), up(VK_NUMPAD0, 0, kAltNumLock),
                          down(VK_NUMPAD2, 0, kAltNumLock), up(VK_NUMPAD2, 0, kAltNumLock),
                          down(VK_NUMPAD3, 0, kAltNumLock), up(VK_NUMPAD3, 0, kAltNumLock),
                          down(VK_NUMPAD3, 0, kAltNumLock), up(VK_NUMPAD3, 0, kAltNumLock),
                          up(VK_MENU, kSmallEAcute, NUMLOCK_ON))),
    in_code_page(850, key_case("dead key then a gives a circumflex in code page 850", 131, 1,
                               kDeadCircumflex, up(VK_OEM_5, 0), down('A', kSmallACircumflex),
                               up('A', kSmallACircumflex))),
    in_code_page(1252, key_case("dead key then a gives a circumflex in code page 1252", 226, 1,
                                kDeadCircumflex, up(VK_OEM_5, 0), down('A', kSmallACircumflex),
                                up('A', kSmallACircumflex))),
    in_code_page(
        1252, key_case("dead key on Shift+6 then e gives e circumflex", 234, 0,
                       down(VK_SHIFT, 0, SHIFT_PRESSED), down('6', 0, SHIFT_PRESSED),
                       up('6', 0, SHIFT_PRESSED), up(VK_SHIFT, 0), down('E', kSmallECircumflex))),
    in_code_page(850, key_case("dead key on AltGr+3 then e gives e circumflex", 136, 0,
                               down(VK_MENU, 0, kAltGr | ENHANCED_KEY), down('3', 0, kAltGr),
                               up('3', 0, kAltGr), up(VK_MENU, 0, ENHANCED_KEY),
                               down('E', kSmallECircumflex))),
    in_code_page(850, key_case("dead key then x gives the accent and leaves x", 94, 2,
                               kDeadCircumflex, down('X', L'^'), down('X', L'x'), up('X', L'x'))),
    in_code_page(65001, key_case("emoji as two packet keys is read whole", 0, 2,
                                 down(VK_PACKET, kHighHalf), up(VK_PACKET, kHighHalf),
                                 down(VK_PACKET, kLowHalf), up(VK_PACKET, kLowHalf), kLetterK)),
    in_code_page(850, key_case("emoji as two releases of Alt is read whole", 0, 1, kAltDown,
                               up(VK_MENU, kHighHalf), kAltDown, up(VK_MENU, kLowHalf), kLetterK)),
    key_case("input method process keys then a", 97, 0, down(VK_PROCESSKEY, 0),
             up(VK_PROCESSKEY, 0), down(VK_PROCESSKEY, 0), down('A', L'a')),
    key_case("a key repeated three times is one key", 97, 1, repeated(3, down('A', L'a')),
             kLetterK),
    in_code_page(65000, key_case("a in code page 65000, which takes no conversion flags", 97, 0,
                                 down('A', L'a'))),
    key_case("lone Shift then a", 97, 0, down(VK_SHIFT, 0, SHIFT_PRESSED), up(VK_SHIFT, 0),
             down('A', L'a')),
    key_case("Ctrl Alt Caps Lock and Windows keys alone are skipped", 32, 0,
             down(VK_CONTROL, 0, LEFT_CTRL_PRESSED), down(VK_MENU, 0, LEFT_ALT_PRESSED),
             down(VK_CAPITAL, 0, CAPSLOCK_ON), down(VK_LWIN, 0, ENHANCED_KEY),
             down(VK_SPACE, L' ')),
    key_case("key-up alone is skipped", 13, 0, up('A', L'a'), kEnter),
    key_case("mouse focus menu and buffer-size events are skipped", 32, 0, kMouse, kFocus, kMenu,
             kBufferSize, down(VK_SPACE, L' ')),
    key_case("a then b typed ahead leaves b queued", 97, 3, down('A', L'a'), up('A', L'a'),
             down('B', L'b'), up('B', L'b')),
    after_wait_starts(key_case("a key typed while waiting", 97, 0, down('A', L'a'))),
    after_wait_starts(
        key_case("Ctrl-C typed while waiting", 3, 0, down('C', 3, LEFT_CTRL_PRESSED))),
};

// Redirection: the prompt is still shown on the console, and standard input
// that is no console gives its first byte and no more. A key typed ahead
// (k) stays queued for the next reader unless the console was read.
constexpr Run redirection_case(const char *name, Input input, const char *bytes, Output output,
                               DWORD exit_code, int events_left, int bytes_left) {
  // clang-format off
  return {name, kPlainScreen, kInputMode, 0, {kLetterK},
          input, bytes, output, false, false,
          exit_code, events_left, bytes_left, kPlainPrompt};
  // clang-format on
}

constexpr Run detached(Run run) {
  run.detached = true;
  run.prompt = kNoPrompt;
  return run;
}

constexpr Run kRedirectionCases[] = {
    redirection_case("stdin from a file", Input::kFile, "xyz", Output::kConsole, 120, 1, 2),
    redirection_case("stdin from an empty file", Input::kFile, "", Output::kConsole, 26, 1, 0),
    redirection_case("stdin from a pipe", Input::kPipe, "xyz", Output::kConsole, 120, 1, 2),
    redirection_case("stdin from an ended pipe", Input::kPipe, "", Output::kConsole, 26, 1, 0),
    redirection_case("stdin from NUL", Input::kNul, nullptr, Output::kConsole, 26, 1, 0),
    redirection_case("no stdin reads the console", Input::kNone, nullptr, Output::kConsole, 107, 0,
                     0),
    redirection_case("stdout to a file", Input::kConsole, nullptr, Output::kFile, 107, 0, 0),
    redirection_case("stdout to NUL", Input::kConsole, nullptr, Output::kNul, 107, 0, 0),
    detached(redirection_case("no console, stdin from a file", Input::kFile, "xyz", Output::kFile,
                              120, 1, 2)),
    detached(
        redirection_case("no console, no stdin", Input::kNone, nullptr, Output::kFile, 26, 1, 0)),
};

// A console event while the program waits: it puts the input mode back and
// then ends the way the console's default handler ends a program. Wine
// cannot raise Ctrl-Break, so Ctrl-C stands in for it; the driver ignores
// it itself.
void raise_ctrl_c(const Run &) {
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    fail("cannot raise Ctrl-C (error %u)", static_cast<unsigned>(GetLastError()));
  }
}

constexpr Run kEventCases[] = {
    key_case("Ctrl-C event while waiting", kStatusOfDefaultHandler, 0, {}),
};

// The driver run with kWaitForEventFlag: switches the input mode as anykey
// does and waits, with no handler of its own, until an event ends it.
void wait_for_event() {
  const HANDLE input = open_console(L"CONIN$");
  DWORD mode = 0;
  GetConsoleMode(input, &mode);
  SetConsoleMode(input, mode & ~ENABLE_PROCESSED_INPUT);
  Sleep(INFINITE);
}

// What a Ctrl-C event makes of a program without a handler of its own.
DWORD find_status_of_default_handler() {
  g_case_name = "a program without a handler";
  SetConsoleMode(g_console_input, kInputMode);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  wchar_t command_line[] = L"driver.exe --wait-for-event";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(self, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    fail("cannot start it (error %u)", static_cast<unsigned>(GetLastError()));
    return kStatusOfDefaultHandler;
  }
  if (wait_for_key_mode(kInputMode) == kInputMode) fail("it did not switch the input mode");
  raise_ctrl_c(kEventCases[0]);
  const DWORD status = finish_program(process);
  SetConsoleMode(g_console_input, kInputMode);  // it had no way to put it back
  report("a program without a handler ends with status %u on Ctrl-C",
         static_cast<unsigned>(status));
  return status;
}

BOOL WINAPI ignore_console_event(DWORD) { return TRUE; }

// ---- the groups ------------------------------------------------------------

template <int count>
constexpr int count_of(const Run (&)[count]) {
  return count;
}

struct Group {
  const wchar_t *name;
  const Run *cases;
  int count;
  void (*during_wait)(const Run &);
};

const Group kGroups[] = {
    {L"screen", kScreenCases, count_of(kScreenCases), nullptr},
    {L"keys", kKeyCases, count_of(kKeyCases), nullptr},
    {L"redirection", kRedirectionCases, count_of(kRedirectionCases), nullptr},
    {L"events", kEventCases, count_of(kEventCases), raise_ctrl_c},
};

// ---- the command line ------------------------------------------------------

wchar_t g_arguments[4][MAX_PATH];

// Splits the command line at spaces; double quotes keep spaces in.
int split_command_line() {
  const wchar_t *next = GetCommandLineW();
  int count = 0;
  while (*next != L'\0' && count < 4) {
    while (*next == L' ') ++next;
    if (*next == L'\0') break;
    int length = 0;
    bool quoted = false;
    while (*next != L'\0' && (quoted || *next != L' ')) {
      if (*next == L'"') {
        quoted = !quoted;
      } else if (length < MAX_PATH - 1) {
        g_arguments[count][length++] = *next;
      }
      ++next;
    }
    g_arguments[count++][length] = L'\0';
  }
  return count;
}

bool same_text(const wchar_t *left, const wchar_t *right) {
  while (*left != L'\0' && *left == *right) ++left, ++right;
  return *left == *right;
}

// Appends `text` in double quotes to `line` at `length`.
int append_quoted(wchar_t *line, int length, const wchar_t *text) {
  line[length++] = L'"';
  while (*text != L'\0') line[length++] = *text++;
  line[length++] = L'"';
  line[length++] = L' ';
  return length;
}

DWORD start_in_own_console(const wchar_t *group, const wchar_t *anykey) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  wchar_t line[4 * MAX_PATH + 16];
  int length = append_quoted(line, 0, self);
  length = append_quoted(line, length, kInConsoleFlag);
  length = append_quoted(line, length, group);
  length = append_quoted(line, length, anykey);
  line[length] = L'\0';

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  if (!CreateProcessW(self, line, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process)) {
    report("cannot start the driver in a console of its own (error %u)",
           static_cast<unsigned>(GetLastError()));
    return 255;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 255;
  GetExitCodeProcess(process.hProcess, &exit_code);
  return exit_code;
}

DWORD run_group(const wchar_t *name) {
  for (const Group &group : kGroups) {
    if (!same_text(group.name, name)) continue;
    g_console_input = open_console(L"CONIN$");
    g_console_output = open_console(L"CONOUT$");
    if (g_console_input == INVALID_HANDLE_VALUE || g_console_output == INVALID_HANDLE_VALUE) {
      report("no console");
      return 255;
    }
    SetConsoleCtrlHandler(ignore_console_event, TRUE);
    if (group.during_wait == raise_ctrl_c)
      g_status_of_default_handler = find_status_of_default_handler();
    DWORD failed = 0;
    for (int index = 0; index < group.count; ++index) {
      run_case(group.cases[index], group.during_wait);
      if (g_case_failures > 0) ++failed;
    }
    report("%u of %d cases failed", static_cast<unsigned>(failed), group.count);
    return failed;
  }
  report("no such group");
  return 255;
}

}  // namespace

extern "C" void driver_start() {
  g_report = GetStdHandle(STD_OUTPUT_HANDLE);
  const int count = split_command_line();
  DWORD status;
  if (count == 4 && same_text(g_arguments[1], kInConsoleFlag)) {
    g_anykey_path = g_arguments[3];
    status = run_group(g_arguments[2]);
  } else if (count == 2 && same_text(g_arguments[1], kWaitForEventFlag)) {
    wait_for_event();
    status = 255;
  } else if (count == 3) {
    status = start_in_own_console(g_arguments[1], g_arguments[2]);
  } else {
    report("usage: driver.exe GROUP ANYKEY_EXE");
    status = 255;
  }
  ExitProcess(status);
}
