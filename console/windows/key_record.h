// What the key records of the Windows console mean to getch. Pure: each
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
constexpr unsigned short k0 = 0x30;  // 0x30-0x39: the digit keys
constexpr unsigned short k9 = 0x39;
constexpr unsigned short kA = 0x41;  // 0x41-0x5A: the letter keys
constexpr unsigned short kZ = 0x5A;
constexpr unsigned short kLeftWindows = 0x5B;
constexpr unsigned short kRightWindows = 0x5C;
constexpr unsigned short kNumpad0 = 0x60;
constexpr unsigned short kNumpad9 = 0x69;
constexpr unsigned short kNumLock = 0x90;
constexpr unsigned short kScrollLock = 0x91;
constexpr unsigned short kLeftShift = 0xA0;  // 0xA0-0xA5: left and right
constexpr unsigned short kRightAlt = 0xA5;   // Shift, Ctrl and Alt
// The punctuation keys, whose characters differ from layout to layout:
// 0xBA-0xC0 (OEM_1, OEM_PLUS, OEM_COMMA, OEM_MINUS, OEM_PERIOD, OEM_2,
// OEM_3), 0xDB-0xDF (OEM_4 to OEM_8) and 0xE2 (OEM_102, the key beside left
// Shift on European keyboards).
constexpr unsigned short kOem1 = 0xBA;
constexpr unsigned short kOem3 = 0xC0;
constexpr unsigned short kOem4 = 0xDB;
constexpr unsigned short kOem8 = 0xDF;
constexpr unsigned short kOem102 = 0xE2;
// The codes of keys that only keyboards long gone had (the AX key of the
// Japanese AX keyboard; Help, 00 and Clear of the ICO keyboard), which wine
// hands out to keys it has no code for: see is_wine_alt_gr.
constexpr unsigned short kOemAx = 0xE1;
constexpr unsigned short kIcoHelp = 0xE3;
constexpr unsigned short kIco00 = 0xE4;
constexpr unsigned short kIcoClear = 0xE6;
// An input method took the key; what it composes comes in records of its
// own.
constexpr unsigned short kProcessKey = 0xE5;
}  // namespace virtual_key

namespace control_key {
constexpr unsigned kRightAlt = 0x0001;
constexpr unsigned kLeftAlt = 0x0002;
constexpr unsigned kRightCtrl = 0x0004;
constexpr unsigned kLeftCtrl = 0x0008;
constexpr unsigned kEnhancedKey = 0x0100;  // not on the numeric keypad
constexpr unsigned kAlt = kLeftAlt | kRightAlt;
constexpr unsigned kCtrl = kLeftCtrl | kRightCtrl;
// AltGr, as Windows reports it on a layout that has it.
constexpr unsigned kAltGr = kRightAlt | kLeftCtrl;
}  // namespace control_key

constexpr unsigned kUtf8CodePage = 65001;

// A key event as the console reports it. Its repeat count is left out on
// purpose: a record for a key held down until it repeated is one key, and
// the repeats go with it.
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

// KeyReader's answer while the records so far make no key press.
constexpr int kNotAKey = -1;

namespace key_record_detail {

constexpr bool is_lone_modifier(unsigned short key) {
  using namespace virtual_key;
  return key == kShift || key == kControl || key == kAlt || key == kCapsLock || key == kNumLock ||
         key == kScrollLock || key == kLeftWindows || key == kRightWindows ||
         (key >= kLeftShift && key <= kRightAlt);
}

// AltGr as wine reports it under X. The X key symbols of AltGr
// (ISO_Level3_Shift on most layouts, Mode_switch where it switches groups)
// have no virtual-key code in wine's X11 keyboard driver, so the key gets
// the next code left over from a fixed list, handed out in the order of
// the X key codes: OEM codes first, then these, and for the right Alt key
// that is 0xE3, 0xE4 or 0xE6 on the usual layouts (0xE1 where fewer keys
// without a code come before it). The record has no character and no Ctrl
// or Alt state; the key it shifts comes next with its character, also
// without Ctrl or Alt. On Windows, AltGr is left Ctrl with right Alt, and
// no keyboard made for it today has keys with these codes: a record of one
// without a character is skipped like a modifier key, and one a layout
// gives a character still answers.
constexpr bool is_wine_alt_gr(const KeyRecord &record) {
  using namespace virtual_key;
  const unsigned short key = record.virtual_key;
  const bool spare_code = key == kOemAx || key == kIcoHelp || key == kIco00 || key == kIcoClear;
  return spare_code && record.character == 0;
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

// The keys that type a character of the keyboard layout: letters, digits
// and punctuation.
constexpr bool is_typing_key(unsigned short key) {
  using namespace virtual_key;
  return (key >= kA && key <= kZ) || (key >= k0 && key <= k9) || (key >= kOem1 && key <= kOem3) ||
         (key >= kOem4 && key <= kOem8) || key == kOem102;
}

constexpr bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// What one record types: kNotAKey for a record that is no key press (a
// release, a lone modifier key, AltGr under wine, a digit of an Alt+numpad
// composition, a dead key, an input method's key), 0 for a key without a
// character (or Alt with a key), else the UTF-16 code unit it carries.
constexpr int typed_unit(const KeyRecord &record) {
  using namespace virtual_key;
  const unsigned short key = record.virtual_key;
  const char16_t character = record.character;
  if (!record.key_down) {
    // An Alt+numpad composition (Alt+0233) delivers its character with the
    // release of Alt, and so does the console for a character pasted or
    // typed that no key of the layout has; every other release is skipped.
    return key == kAlt && character != 0 ? character : kNotAKey;
  }
  if (is_lone_modifier(key) || is_wine_alt_gr(record)) return kNotAKey;
  if (key == kProcessKey && character == 0) return kNotAKey;
  const unsigned keys = record.control_keys;
  const bool alt = (keys & control_key::kAlt) != 0;
  const bool ctrl = (keys & control_key::kCtrl) != 0;
  // AltGr arrives as right Alt with left Ctrl, and Windows treats Ctrl+Alt
  // the same way: such a key gives its character. Alt alone does not.
  if (alt && !ctrl) return is_numeric_keypad(record) ? kNotAKey : 0;
  if (character != 0) return character;
  if (is_control_code_key(key)) return key;
  // A dead key: the console reports the accent key as a typing key that
  // types nothing, and the character it composes with the next key comes
  // with that key. That holds for dead keys on Shift (^ on US-International
  // is Shift+6) and on AltGr (the Czech layout's accents), which USER32's
  // dead-key query (MapVirtualKey, MAPVK_VK_TO_CHAR, top bit) misses, as it
  // looks at the unshifted key only; it also answers for the calling
  // thread's keyboard layout, which for a console program need not be the
  // one its console types with. So the rule is this one, from the record
  // alone, and the program imports KERNEL32 only. A typing key that types
  // nothing because the layout leaves it empty waits the same way. Only Ctrl
  // without AltGr makes a typing key without a character a key press of its
  // own (Ctrl+2, Ctrl+;).
  const bool alt_gr = (keys & (control_key::kAlt | control_key::kCtrl)) == control_key::kAltGr;
  if (is_typing_key(key) && (!ctrl || alt_gr)) return kNotAKey;
  return 0;
}

}  // namespace key_record_detail

// getch's code for a character: its byte in `code_page` when it is a single
// byte there (under UTF-8, the code point up to U+00FF), else 0.
inline int character_code(char16_t character, unsigned code_page, SingleByteLookup single_byte) {
  if (character == 0) return 0;
  if (code_page == kUtf8CodePage) return character <= 0xFF ? character : 0;
  const int byte = single_byte(character, code_page);
  return byte == kNoSingleByte ? 0 : byte;
}

// Takes the console's key records one at a time until they make one key.
// Most keys are one record; a character beyond U+FFFF (an emoji from the
// emoji panel, a paste) is two, its UTF-16 halves, each as a key-down or as
// the release of Alt, and it is read whole. It gives 0: no code page has it
// as a single byte.
class KeyReader {
 public:
  KeyReader(unsigned code_page, SingleByteLookup single_byte)
      : code_page_(code_page), single_byte_(single_byte) {}

  // getch's code once `record` completes a key, else kNotAKey.
  int read(const KeyRecord &record) {
    using namespace key_record_detail;
    const int unit = typed_unit(record);
    if (unit == kNotAKey) return kNotAKey;
    const char16_t character = static_cast<char16_t>(unit);
    // A high half waits for its low half; a key press other than the low
    // half answers for itself, and the lone high half, no character, is
    // dropped. A low half without its high half is the rest of a character
    // someone else read: no key press.
    const bool pair_complete = awaiting_low_half_ && is_low_surrogate(character);
    awaiting_low_half_ = is_high_surrogate(character);
    if (awaiting_low_half_) return kNotAKey;
    if (pair_complete) return 0;
    if (is_low_surrogate(character)) return kNotAKey;
    return character_code(character, code_page_, single_byte_);
  }

 private:
  unsigned code_page_;
  SingleByteLookup single_byte_;
  bool awaiting_low_half_ = false;
};

}  // namespace console

#endif
