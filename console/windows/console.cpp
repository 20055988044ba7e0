// The console operations on the Windows console.
//
// Output goes to the console's screen buffer (CONOUT$), never to standard
// output or standard error. Characters are written as cells together with
// their attribute, so the console's own current text attribute, which the
// next program writes in, is never changed.
//
// Keys come from the console's input (CONIN$), one record at a time, with
// line input, echo and processed input off while getch waits. The input
// mode is put back after the key, and also when a Ctrl-Break, close,
// logoff or shutdown event ends the program; nothing is ever flushed, so
// keys typed ahead stay queued for whatever reads next; key_record.h says
// which records make the key (a dead key and the key it composes with, the
// two halves of a character beyond U+FFFF) and what its code is. Standard
// input that is no console gives its first byte.
#define WIN32_LEAN_AND_MEAN
#include "console.h"

#include <stdarg.h>
#include <windows.h>

#include "attribute.h"
#include "format.h"
#include "key_record.h"

namespace {

static_assert(
    console::virtual_key::kEscape == VK_ESCAPE && console::virtual_key::kAlt == VK_MENU &&
        console::virtual_key::kClear == VK_CLEAR && console::virtual_key::kPageUp == VK_PRIOR &&
        console::virtual_key::kDown == VK_DOWN && console::virtual_key::kNumpad0 == VK_NUMPAD0 &&
        console::virtual_key::kLeftShift == VK_LSHIFT &&
        console::virtual_key::kRightAlt == VK_RMENU && console::virtual_key::kOem1 == VK_OEM_1 &&
        console::virtual_key::kOem3 == VK_OEM_3 && console::virtual_key::kOem4 == VK_OEM_4 &&
        console::virtual_key::kOem8 == VK_OEM_8 && console::virtual_key::kOem102 == VK_OEM_102 &&
        console::virtual_key::kOemAx == VK_OEM_AX &&
        console::virtual_key::kIcoHelp == VK_ICO_HELP &&
        console::virtual_key::kIco00 == VK_ICO_00 &&
        console::virtual_key::kIcoClear == VK_ICO_CLEAR &&
        console::virtual_key::kProcessKey == VK_PROCESSKEY,
    "virtual-key codes as <windows.h> has them");
static_assert(console::control_key::kRightAlt == RIGHT_ALT_PRESSED &&
                  console::control_key::kLeftAlt == LEFT_ALT_PRESSED &&
                  console::control_key::kRightCtrl == RIGHT_CTRL_PRESSED &&
                  console::control_key::kLeftCtrl == LEFT_CTRL_PRESSED &&
                  console::control_key::kEnhancedKey == ENHANCED_KEY,
              "control-key state bits as <windows.h> has them");
static_assert(console::kUtf8CodePage == CP_UTF8, "the UTF-8 code page");

// What getch gives when the input has ended (an exhausted file, a closed
// pipe, no input at all): Ctrl-Z, the end-of-file key, as on MS-DOS.
constexpr int kEndOfInputKey = 26;

// While getch waits: no line editing, no echo, Ctrl-C as a key, and keys
// as records rather than as terminal sequences.
constexpr DWORD kModesOffWhileWaiting =
    ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;

// Cells of one row collected before they are written in one call. Fewer
// than the prompt line has, so that every write of it also takes the path
// for a full run.
constexpr SHORT kRunCapacity = 32;

// Fixed at start-up, before main runs. Without a console `g_output` stays
// null and nothing is shown.
HANDLE g_output;
unsigned char g_attribute;

// Where the next character goes while a cprintf is under way, and the cells
// of the current row that are not written yet (they end at the cursor).
COORD g_size;
COORD g_cursor;
CHAR_INFO g_run[kRunCapacity];
SHORT g_run_length;
int g_characters_written;

// What the console event handler needs to put the input mode back. The
// handler runs on a thread of its own, so the lock orders it with getch.
SRWLOCK g_input_lock = SRWLOCK_INIT;
HANDLE g_input;
DWORD g_saved_input_mode;
bool g_input_mode_changed;
bool g_ending;  // an event is ending the program: change nothing more

HANDLE open_console(const wchar_t *name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

void write_run() {
  if (g_run_length == 0) return;
  const COORD run_size = {g_run_length, 1};
  const COORD from = {0, 0};
  const SHORT left = static_cast<SHORT>(g_cursor.X - g_run_length);
  SMALL_RECT region = {left, g_cursor.Y, static_cast<SHORT>(g_cursor.X - 1), g_cursor.Y};
  WriteConsoleOutputA(g_output, g_run, run_size, from, &region);
  g_run_length = 0;
}

// Down one row; on the bottom row of the buffer everything below the top
// row moves up one row under the cursor instead, and the bottom row, which
// nothing covers then, is filled blank in the current attribute.
void line_feed() {
  if (g_cursor.Y + 1 < g_size.Y) {
    ++g_cursor.Y;
    return;
  }
  const SMALL_RECT below_top_row = {0, 1, static_cast<SHORT>(g_size.X - 1),
                                    static_cast<SHORT>(g_size.Y - 1)};
  const COORD top_left = {0, 0};
  CHAR_INFO blank;
  blank.Char.AsciiChar = ' ';
  blank.Attributes = g_attribute;
  ScrollConsoleScreenBufferA(g_output, &below_top_row, nullptr, top_left, &blank);
}

void put_character(char character) {
  ++g_characters_written;
  if (g_output == nullptr) return;
  if (character == '\r') {
    write_run();
    g_cursor.X = 0;
  } else if (character == '\n') {
    write_run();
    line_feed();
  } else {
    CHAR_INFO &cell = g_run[g_run_length++];
    cell.Char.AsciiChar = character;
    cell.Attributes = g_attribute;
    ++g_cursor.X;
    if (g_cursor.X == g_size.X) {
      write_run();
      g_cursor.X = 0;
      line_feed();
    } else if (g_run_length == kRunCapacity) {
      write_run();
    }
  }
}

// The character's byte in the code page, through the system's tables, and
// only when the byte stands for that very character. Converted back and
// compared, because the conversion would otherwise answer with a best fit
// (a for a-macron) or the default character (?), and because
// WC_NO_BEST_FIT_CHARS, which would rule out the first, is refused with
// ERROR_INVALID_FLAGS by some code pages a console can be set to (42,
// 50220-50229, 52936, 54936, 57002-57011, 65000): under those, every key
// would give 0. No flags at all is what every code page takes.
int single_byte_in(char16_t character, unsigned code_page) {
  const wchar_t wide = static_cast<wchar_t>(character);
  char byte;
  wchar_t back;
  if (WideCharToMultiByte(code_page, 0, &wide, 1, &byte, 1, nullptr, nullptr) != 1 ||
      MultiByteToWideChar(code_page, 0, &byte, 1, &back, 1) != 1 || back != wide) {
    return console::kNoSingleByte;
  }
  return static_cast<unsigned char>(byte);
}

// Puts the input mode back if getch changed it. `ending`: an event is ending
// the program, so getch must change nothing more.
void restore_input_mode(bool ending) {
  AcquireSRWLockExclusive(&g_input_lock);
  g_ending = g_ending || ending;
  if (g_input_mode_changed) {
    SetConsoleMode(g_input, g_saved_input_mode);
    g_input_mode_changed = false;
  }
  ReleaseSRWLockExclusive(&g_input_lock);
}

// Ctrl-Break, and the console closing or the user logging off or the system
// shutting down: the input mode goes back, then the next handler (in the
// end the console's default one) ends the program.
BOOL WINAPI restore_on_console_event(DWORD) {
  restore_input_mode(true);
  return FALSE;
}

// False when an event is already ending the program.
bool enter_key_mode(HANDLE input) {
  AcquireSRWLockExclusive(&g_input_lock);
  const bool allowed = !g_ending;
  if (allowed && GetConsoleMode(input, &g_saved_input_mode)) {
    g_input = input;
    const DWORD key_mode = g_saved_input_mode & ~kModesOffWhileWaiting;
    g_input_mode_changed = key_mode != g_saved_input_mode && SetConsoleMode(input, key_mode);
  }
  ReleaseSRWLockExclusive(&g_input_lock);
  return allowed;
}

int read_console_key() {
  const HANDLE input = open_console(L"CONIN$");
  if (input == INVALID_HANDLE_VALUE) return kEndOfInputKey;
  SetConsoleCtrlHandler(restore_on_console_event, TRUE);
  if (!enter_key_mode(input)) return kEndOfInputKey;

  console::KeyReader reader(GetConsoleCP(), single_byte_in);
  int code = console::kNotAKey;
  while (code == console::kNotAKey) {
    INPUT_RECORD record;
    DWORD count = 0;
    if (!ReadConsoleInputW(input, &record, 1, &count)) {
      code = kEndOfInputKey;
    } else if (count == 1 && record.EventType == KEY_EVENT) {
      const KEY_EVENT_RECORD &key = record.Event.KeyEvent;
      const console::KeyRecord key_record = {key.bKeyDown != FALSE, key.wVirtualKeyCode,
                                             static_cast<char16_t>(key.uChar.UnicodeChar),
                                             key.dwControlKeyState};
      code = reader.read(key_record);
    }
    // Anything else (no record at all, mouse, focus, menu and buffer-size
    // events) is skipped.
  }
  restore_input_mode(false);
  return code;
}

int read_byte(HANDLE input) {
  unsigned char byte;
  DWORD count = 0;
  if (ReadFile(input, &byte, 1, &count, nullptr) && count == 1) return byte;
  return kEndOfInputKey;
}

}  // namespace

// Called by the entry point before main: the console starts in the
// attribute found under the cursor, blink (background intensity) and the
// attribute's other bits cleared.
extern "C" void console_start() {
  const HANDLE output = open_console(L"CONOUT$");
  if (output == INVALID_HANDLE_VALUE) return;
  CONSOLE_SCREEN_BUFFER_INFO info;
  WORD attribute;
  DWORD count = 0;
  if (GetConsoleScreenBufferInfo(output, &info) &&
      ReadConsoleOutputAttribute(output, &attribute, 1, info.dwCursorPosition, &count) &&
      count == 1) {
    g_attribute = static_cast<unsigned char>(attribute & 0xFF & ~console::kBlinkBit);
    g_output = output;
  }
}

extern "C" void textcolor(int colour) {
  g_attribute = console::with_foreground(g_attribute, colour);
}

// The directives it understands are format.h's.
extern "C" int cprintf(const char *format, ...) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (g_output != nullptr && GetConsoleScreenBufferInfo(g_output, &info)) {
    g_size = info.dwSize;
    g_cursor = info.dwCursorPosition;
  } else {
    g_output = nullptr;
  }
  g_characters_written = 0;

  va_list arguments;
  va_start(arguments, format);
  console::format_text<put_character>(format, arguments);
  va_end(arguments);

  if (g_output != nullptr) {
    write_run();
    SetConsoleCursorPosition(g_output, g_cursor);
  }
  return g_characters_written;
}

// Standard input that is a console, or none at all, means the console's
// keyboard; anything else (a file, a pipe, NUL) gives its first byte.
extern "C" int getch() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (input != nullptr && input != INVALID_HANDLE_VALUE && !GetConsoleMode(input, &mode)) {
    return read_byte(input);
  }
  return read_console_key();
}
