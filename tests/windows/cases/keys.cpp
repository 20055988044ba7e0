// Keys from the console's own input: which key records make a key, the
// code each gives in the console's input code page, and what stays queued
// for the next reader.
#include "harness.h"

namespace driver {
namespace {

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
// AltGr as wine's X11 driver reports it on German and French layouts: a key
// of its own with a code wine had left over, the character coming after it
// without modifier flags.
constexpr Event kWineAltGrDown = down(VK_ICO_00, 0);
constexpr Event kWineAltGrUp = up(VK_ICO_00, 0);

constexpr Case kKeyCases[] = {
    // Keys with a character, also when the console leaves out a control key's.
    {.name = "Enter", .events = {kEnter}, .exit_status = 13},
    {.name = "Escape", .events = {down(VK_ESCAPE, 0x1B)}, .exit_status = 27},
    {.name = "Escape without its character", .events = {down(VK_ESCAPE, 0)}, .exit_status = 27},
    {.name = "Enter Tab Backspace without their characters",
     .events = {down(VK_TAB, 0), down(VK_BACK, 0), down(VK_RETURN, 0)},
     .exit_status = 9,
     .events_left = 2},
    {.name = "Backspace without its character", .events = {down(VK_BACK, 0)}, .exit_status = 8},
    {.name = "space", .events = {down(VK_SPACE, L' ')}, .exit_status = 32},
    {.name = "a", .events = {down('A', L'a')}, .exit_status = 97},
    {.name = "Shift+a",
     .events = {down(VK_SHIFT, 0, SHIFT_PRESSED), down('A', L'A', SHIFT_PRESSED)},
     .exit_status = 65},
    {.name = "Ctrl-C",
     .input_mode = kInputModeForCtrlC,
     .events = {down(VK_CONTROL, 0, LEFT_CTRL_PRESSED), down('C', 3, LEFT_CTRL_PRESSED)},
     .exit_status = 3},
    {.name = "Ctrl-Z", .events = {down('Z', 26, LEFT_CTRL_PRESSED)}, .exit_status = 26},

    // Keys without a character code, and Alt, which takes the character away.
    {.name = "F1 gives 0 and leaves nothing", .events = {down(VK_F1, 0)}, .exit_status = 0},
    {.name = "Up gives 0 and leaves nothing",
     .events = {down(VK_UP, 0, ENHANCED_KEY)},
     .exit_status = 0},
    {.name = "Alt+x gives 0",
     .events = {down(VK_MENU, 0, LEFT_ALT_PRESSED), down('X', L'x', LEFT_ALT_PRESSED)},
     .exit_status = 0},
    {.name = "AltGr+Q gives @",
     .events = {down(VK_MENU, 0, kAltGr | ENHANCED_KEY), down('Q', L'@', kAltGr)},
     .exit_status = 64},
    {.name = "AltGr+Q under wine gives @ and leaves the releases",
     .events = {kWineAltGrDown, down('Q', L'@'), up('Q', L'@'), kWineAltGrUp},
     .exit_status = 64,
     .events_left = 2},
    {.name = "AltGr+E under wine gives the euro sign in code page 1252",
     .code_page = 1252,
     .events = {kWineAltGrDown, down('E', kEuroSign), up('E', kEuroSign), kWineAltGrUp},
     .exit_status = 128,
     .events_left = 2},
    {.name = "AltGr alone under wine, then a",
     .events = {kWineAltGrDown, kWineAltGrUp, down('A', L'a')},
     .exit_status = 97},

    // A character's code in the console's input code page.
    {.name = "e acute in code page 850", .code_page = 850, .events = {kEAcute}, .exit_status = 130},
    {.name = "e acute in code page 437", .code_page = 437, .events = {kEAcute}, .exit_status = 130},
    {.name = "e acute in code page 1252",
     .code_page = 1252,
     .events = {kEAcute},
     .exit_status = 233},
    {.name = "e acute in UTF-8", .code_page = 65001, .events = {kEAcute}, .exit_status = 233},
    {.name = "euro sign in code page 1252",
     .code_page = 1252,
     .events = {kEuro},
     .exit_status = 128},
    {.name = "euro sign not in code page 850",
     .code_page = 850,
     .events = {kEuro},
     .exit_status = 0},
    {.name = "a with macron has no look-alike in 1252",
     .code_page = 1252,
     .events = {kAMacron},
     .exit_status = 0},
    {.name = "euro sign beyond U+00FF in UTF-8",
     .code_page = 65001,
     .events = {kEuro},
     .exit_status = 0},
    {.name = "a in code page 65000, which takes no conversion flags",
     .code_page = 65000,
     .events = {down('A', L'a')},
     .exit_status = 97},

    // Characters composed over several records.
    {.name = "Alt+0233 composes e acute",
     .code_page = 850,
     .events = {kAltDown, down(VK_NUMPAD0, 0, kAltNumLock), up(VK_NUMPAD0, 0, kAltNumLock),
                down(VK_NUMPAD2, 0, kAltNumLock), up(VK_NUMPAD2, 0, kAltNumLock),
                down(VK_NUMPAD3, 0, kAltNumLock), up(VK_NUMPAD3, 0, kAltNumLock),
                down(VK_NUMPAD3, 0, kAltNumLock), up(VK_NUMPAD3, 0, kAltNumLock),
                up(VK_MENU, kSmallEAcute, NUMLOCK_ON)},
     .exit_status = 130},
    {.name = "dead key then a gives a circumflex in code page 850",
     .code_page = 850,
     .events = {kDeadCircumflex, up(VK_OEM_5, 0), down('A', kSmallACircumflex),
                up('A', kSmallACircumflex)},
     .exit_status = 131,
     .events_left = 1},
    {.name = "dead key then a gives a circumflex in code page 1252",
     .code_page = 1252,
     .events = {kDeadCircumflex, up(VK_OEM_5, 0), down('A', kSmallACircumflex),
                up('A', kSmallACircumflex)},
     .exit_status = 226,
     .events_left = 1},
    {.name = "dead key on Shift+6 then e gives e circumflex",
     .code_page = 1252,
     .events = {down(VK_SHIFT, 0, SHIFT_PRESSED), down('6', 0, SHIFT_PRESSED),
                up('6', 0, SHIFT_PRESSED), up(VK_SHIFT, 0), down('E', kSmallECircumflex)},
     .exit_status = 234},
    {.name = "dead key on AltGr+3 then e gives e circumflex",
     .code_page = 850,
     .events = {down(VK_MENU, 0, kAltGr | ENHANCED_KEY), down('3', 0, kAltGr), up('3', 0, kAltGr),
                up(VK_MENU, 0, ENHANCED_KEY), down('E', kSmallECircumflex)},
     .exit_status = 136},
    {.name = "dead key then x gives the accent and leaves x",
     .code_page = 850,
     .events = {kDeadCircumflex, down('X', L'^'), down('X', L'x'), up('X', L'x')},
     .exit_status = 94,
     .events_left = 2},
    {.name = "emoji as two packet keys is read whole",
     .code_page = 65001,
     .events = {down(VK_PACKET, kHighHalf), up(VK_PACKET, kHighHalf), down(VK_PACKET, kLowHalf),
                up(VK_PACKET, kLowHalf), kLetterK},
     .exit_status = 0,
     .events_left = 2},
    {.name = "emoji as two releases of Alt is read whole",
     .code_page = 850,
     .events = {kAltDown, up(VK_MENU, kHighHalf), kAltDown, up(VK_MENU, kLowHalf), kLetterK},
     .exit_status = 0,
     .events_left = 1},

    // Records that make no key press, and keys typed ahead.
    {.name = "input method process keys then a",
     .events = {down(VK_PROCESSKEY, 0), up(VK_PROCESSKEY, 0), down(VK_PROCESSKEY, 0),
                down('A', L'a')},
     .exit_status = 97},
    {.name = "a key repeated three times is one key",
     .events = {repeated(3, down('A', L'a')), kLetterK},
     .exit_status = 97,
     .events_left = 1},
    {.name = "lone Shift then a",
     .events = {down(VK_SHIFT, 0, SHIFT_PRESSED), up(VK_SHIFT, 0), down('A', L'a')},
     .exit_status = 97},
    {.name = "Ctrl Alt Caps Lock and Windows keys alone are skipped",
     .events = {down(VK_CONTROL, 0, LEFT_CTRL_PRESSED), down(VK_MENU, 0, LEFT_ALT_PRESSED),
                down(VK_CAPITAL, 0, CAPSLOCK_ON), down(VK_LWIN, 0, ENHANCED_KEY),
                down(VK_SPACE, L' ')},
     .exit_status = 32},
    {.name = "key-up alone is skipped", .events = {up('A', L'a'), kEnter}, .exit_status = 13},
    {.name = "mouse focus menu and buffer-size events are skipped",
     .events = {kMouse, kFocus, kMenu, kBufferSize, down(VK_SPACE, L' ')},
     .exit_status = 32},
    {.name = "a then b typed ahead leaves b queued",
     .events = {down('A', L'a'), up('A', L'a'), down('B', L'b'), up('B', L'b')},
     .exit_status = 97,
     .events_left = 3},

    // Keys that come only once the program waits.
    {.name = "a key typed while waiting",
     .events = {down('A', L'a')},
     .events_after_wait_starts = true,
     .exit_status = 97},
    {.name = "Ctrl-C typed while waiting",
     .events = {down('C', 3, LEFT_CTRL_PRESSED)},
     .events_after_wait_starts = true,
     .exit_status = 3},
};

}  // namespace

constinit const Group kKeyGroup = make_group(L"keys", kKeyCases);

}  // namespace driver
