// What one key record of the Windows console means to getch. Pure: the
// record comes in as plain values and the code page lookup as a function,
// so the rules build and run anywhere; console.cpp reads the records.
//
// The numbers are the Win32 console's own (virtual-key codes, control-key
// state bits); console.cpp checks them against <windows.h>.
#ifndef ANYKEY_CONSOLE_WINDOWS_KEY_RECORD_H
#define ANYKEY_CONSOLE_WINDOWS_KEY_RECORD_H

namespace console {

namespace virtual_key {
constexpr unsigned short kBackspace = 0x08;
constexpr unsigned short kTab = 0x09;
constexpr unsigned short kClear = 0x0C;  // numeric keypad 5 without Num Lock
constexpr unsigned short kEnter = 0x0D;
constexpr unsigned short kShift = 0x10;
constexpr unsigned short kControl = 0x11;
constexpr unsigned short kAlt = 0x12;
constexpr unsigned short kCapsLock = 0x14;
constexpr unsigned short kEscape = 0x1B;
constexpr unsigned short kPageUp = 0x21;  // 0x21-0x28: PageUp, PageDown,
constexpr unsigned short kDown = 0x28;    // End, Home, Left, Up, Right, Down
constexpr unsigned short kInsert = 0x2D;
constexpr unsigned short kLeftWindows = 0x5B;
constexpr unsigned short kRightWindows = 0x5C;
constexpr unsigned short kNumpad0 = 0x60;
constexpr unsigned short kNumpad9 = 0x69;
constexpr unsigned short kNumLock = 0x90;
constexpr unsigned short kScrollLock = 0x91;
constexpr unsigned short kLeftShift = 0xA0;  // 0xA0-0xA5: left and right
constexpr unsigned short kRightAlt = 0xA5;   // Shift, Ctrl and Alt
}  // namespace virtual_key

namespace control_key {
constexpr unsigned kRightAlt = 0x0001;
constexpr unsigned kLeftAlt = 0x0002;
constexpr unsigned kRightCtrl = 0x0004;
constexpr unsigned kLeftCtrl = 0x0008;
constexpr unsigned kEnhancedKey = 0x0100;  // not on the numeric keypad
}  // namespace control_key

constexpr unsigned kUtf8CodePage = 65001;

// A key event as the console reports it.
struct KeyRecord {
  bool key_down;
  unsigned short virtual_key;
  char16_t character;     // a UTF-16 code unit; 0 when the key has none
  unsigned control_keys;  // control_key bits
};

// How the caller looks a character up in a code page: its byte there,
// 0-255, or kNoSingleByte when it has none or takes more than one.
constexpr int kNoSingleByte = -1;
using SingleByteLookup = int (*)(char16_t character, unsigned code_page);

// key_code's answer for a record that is no key press.
constexpr int kNotAKey = -1;

namespace key_record_detail {

constexpr bool is_lone_modifier(unsigned short key) {
  using namespace virtual_key;
  return key == kShift || key == kControl || key == kAlt || key == kCapsLock || key == kNumLock ||
         key == kScrollLock || key == kLeftWindows || key == kRightWindows ||
         (key >= kLeftShift && key <= kRightAlt);
}

// The keys of the numeric keypad, with Num Lock on (the digits) or off
// (the same keys as the cursor keys, but without the enhanced-key flag).
constexpr bool is_numeric_keypad(const KeyRecord &record) {
  using namespace virtual_key;
  const unsigned short key = record.virtual_key;
  if (key >= kNumpad0 && key <= kNumpad9) return true;
  const bool cursor_block = key == kClear || key == kInsert || (key >= kPageUp && key <= kDown);
  return cursor_block && (record.control_keys & control_key::kEnhancedKey) == 0;
}

// Keys with a control code that some consoles (wine's, for Escape) report
// without the character: their virtual-key code is that control code.
constexpr bool is_control_code_key(unsigned short key) {
  using namespace virtual_key;
  return key == kEscape || key == kEnter || key == kTab || key == kBackspace;
}

}  // namespace key_record_detail

// getch's code for one key record: the character's byte in `code_page`
// when it is a single byte there (under UTF-8, the code point up to
// U+00FF), 0 for a key without such a character, Alt with a key, or a
// character beyond that; kNotAKey for a record to skip (a release, a lone
// modifier key, a digit of an Alt+numpad composition).
inline int key_code(const KeyRecord &record, unsigned code_page, SingleByteLookup single_byte) {
  using namespace key_record_detail;
  char16_t character = record.character;
  if (!record.key_down) {
    // An Alt+numpad composition (Alt+0233) delivers its character with the
    // release of Alt; every other release is skipped.
    if (record.virtual_key != virtual_key::kAlt || character == 0) return kNotAKey;
  } else {
    if (is_lone_modifier(record.virtual_key)) return kNotAKey;
    const bool alt = (record.control_keys & (control_key::kLeftAlt | control_key::kRightAlt)) != 0;
    const bool ctrl =
        (record.control_keys & (control_key::kLeftCtrl | control_key::kRightCtrl)) != 0;
    // AltGr arrives as right Alt with left Ctrl, and Windows treats Ctrl+Alt
    // the same way: such a key gives its character. Alt alone does not.
    if (alt && !ctrl) return is_numeric_keypad(record) ? kNotAKey : 0;
    if (character == 0 && is_control_code_key(record.virtual_key)) character = record.virtual_key;
  }
  if (character == 0) return 0;
  if (code_page == kUtf8CodePage) return character <= 0xFF ? character : 0;
  const int byte = single_byte(character, code_page);
  return byte == kNoSingleByte ? 0 : byte;
}

}  // namespace console

#endif
