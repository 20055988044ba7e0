// What a terminal sends, and what it answers: a key's code (0-255; 0 for a
// key without character code; "char" is the code of the character typed),
// or none: what is no key press is skipped whole and the wait goes on.
//
// ESC is 0x1B, CSI is ESC [, SS3 is ESC O and ST is ESC \. P... stands for
// parameter bytes (0-9 : ; < = > ?), I... for intermediate bytes (0x20-0x2F),
// F for a final byte (0x40-0x7E), m for a modifier parameter: 1 + the bits
// of Shift 1, Alt 2, Ctrl 4, Super 8, Hyper 16, Meta 32, Caps Lock 64 and
// Num Lock 128.
//
//   Input                                Answer  What it is
//   -----------------------------------  ------  ------------------------------
//   a byte below 0x80                    itself  Enter 13, Ctrl-C 3, Backspace 127
//   UTF-8 character                      char    0 beyond U+00FF
//   a byte that begins no character      itself  0x80-0xFF, alone
//   ESC and kEscapeTimeoutMs of silence  27      Escape
//   ESC key, ESC UTF-8 character         0       Alt+key
//   ESC ESC, ESC ESC sequence            0       Alt+Escape, Alt+cursor key...
//   SS3 F                                0       cursor keys; F1-F4 are P Q R S
//   SS3 M, X, j-o, p-y                   char    keypad in application mode:
//                                                Enter 13, =, * + , - . /, 0-9
//   SS3 m F, SS3 1 ; m F                 char/0  the same keys with modifiers
//   CSI P... F                           0       cursor, editing, function keys
//   CSI [ A .. CSI [ E                   0       the Linux console's F1-F5
//   CSI n $, CSI n ^, CSI n @            0       rxvt: Shift, Ctrl, Ctrl+Shift
//   CSI R, CSI 1 ; m R with m 2-16       0       F3; any other R is a report
//   CSI code:shifted ; m:event ; text u  code    kitty keyboard protocol
//   CSI 27 ; m ; code ~                  code    xterm's modifyOtherKeys
//   CSI P... ; m:3 F, whatever F         none    kitty key release
//   CSI code ; m u, code of a modifier   none    kitty lone Shift, Caps Lock...
//   CSI I, CSI O                         none    focus in, focus out
//   CSI M b x y                          none    X10 mouse: three raw bytes
//   CSI < b ; x ; y M, or m              none    SGR mouse
//   CSI b ; x ; y M                      none    urxvt mouse
//   CSI ? P... F (or < = > for ?)        none    replies to queries
//   CSI P... I... F                      none    replies to queries
//   CSI P... c, n, t, x, y, R            none    replies: attributes, status,
//                                                window, cursor position
//   ESC ] P X _ ^ ... BEL or ST          none    OSC DCS SOS APC PM strings
//   CSI 200 ~ ... CSI 201 ~              none    bracketed paste, whatever it holds
//
// A code with modifiers: Alt, Super, Hyper and Meta leave a key without
// code; Shift and Caps Lock make a letter upper case; Ctrl gives the
// control code a PC keyboard gives; Num Lock changes nothing.
//
// After ESC, or a part of a sequence or a UTF-8 character, the next byte
// is awaited for kEscapeTimeoutMs; silence ends the key with what has come
// (ESC [ alone is Alt+[, ESC ] alone Alt+]). A byte that cannot go on a
// sequence ends it, and begins the next key. A report (a string, a paste,
// a control sequence filling kMaxKeyBytes) is consumed piece by piece,
// however long, and ends at its terminator or after kReportTimeoutMs of
// silence.
//
// What terminals send where it is not what the keys' names suggest, and
// what the rows above make of it, each as seen in the version named (the
// Linux console's as its keyboard driver, drivers/tty/vt/keyboard.c, has
// it). ESC = is application keypad mode, which a parent program may leave
// on. kitty's numbers are its keyboard protocol's flags: 1 disambiguates,
// 2 reports events (a release comes once anykey has ended, so the next
// reader gets it), 8 reports all keys as escape codes.
//
//   Terminal and version        Sends                                          Answer
//   --------------------------  ---------------------------------------------  -----------------
//   alacritty 0.11.0            keypad Enter as LF, ESC = or not               10, as Ctrl-J
//   tmux 3.3a                   keypad Enter as LF without ESC =               10, as Ctrl-J
//   mlterm 3.9.0                keypad Enter as CR under ESC = too             13
//   urxvt 9.30, mlterm 3.9.0    SS3 p-y for Home, Up... (Num Lock off, ESC =)  digits: Home 55
//   Linux 6.1's console         keypad + as SS3 l, under ESC =                 44, VT100's comma
//   Linux 6.1's console         Num Lock / * - as SS3 P Q R S, under ESC =     0, as F1-F4
//   xterm 379; kitty 0.26.5, 1  Shift+F3 as CSI 1;2R, Ctrl+F3 as CSI 1;5R      0, as F3 (m 2-16)
//   kitty 0.26.5, flags 2       a key's release, after anykey has ended        next reader's
//   kitty 0.26.5, 2 but not 8   Enter, Tab, Backspace releases as CR HT DEL    next reader's

#include "key_decoder.h"

#include <algorithm>
#include <cstring>

namespace console {
namespace {

constexpr std::uint8_t kEscape = 0x1B;
constexpr std::uint8_t kBell = 0x07;
constexpr std::uint8_t kNoCharacterCode = 0;
constexpr std::uint8_t kTab = 0x09;
constexpr std::uint8_t kDelete = 0x7F;
constexpr std::uint8_t kCarriageReturn = 0x0D;

// ESC \ is the string terminator (ST).
constexpr std::uint8_t kStringTerminatorFinal = '\\';

// The end marker of a bracketed paste; ESC [ 200 ~ is its start.
constexpr std::uint8_t kPasteEnd[] = {kEscape, '[', '2', '0', '1', '~'};
static_assert(sizeof kPasteEnd == kMostBytesCertain);
constexpr unsigned kPasteStartNumber = 200;
constexpr unsigned kPasteEndNumber = 201;

// Bytes of an ECMA-48 control sequence: ESC [ parameters intermediates final.
constexpr bool is_parameter(std::uint8_t b) { return b >= 0x30 && b <= 0x3F; }
constexpr bool is_intermediate(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }
constexpr bool is_final(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }
constexpr bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

// A first parameter byte of < = > or ? marks a private sequence. Keys never
// carry one; replies (device attributes, modes, kitty flags) and SGR mouse
// reports do.
constexpr bool is_private_marker(std::uint8_t b) { return b >= 0x3C && b <= 0x3F; }

// ESC ] (OSC), ESC P (DCS), ESC _ (APC), ESC ^ (PM) and ESC X (SOS) each
// begin a string that runs to its terminator.
constexpr bool introduces_string(std::uint8_t b) {
  return b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X';
}

// Modifier bits, sent as 1 + the bits. xterm sends the first four (its
// Meta is the bit kitty calls Super); the kitty protocol adds the rest, and
// Num Lock (128), which changes no key's code.
constexpr unsigned kShift = 1;
constexpr unsigned kAlt = 2;
constexpr unsigned kCtrl = 4;
constexpr unsigned kSuper = 8;
constexpr unsigned kHyper = 16;
constexpr unsigned kMeta = 32;
constexpr unsigned kCapsLock = 64;

// The modifiers a PC keyboard's character keys lack: with one, a key has
// no character code, as Alt+key has none on a PC.
constexpr unsigned kModifiersWithoutCode = kAlt | kSuper | kHyper | kMeta;

// Key events of the kitty protocol (press 1, repeat 2, release 3), sent
// after the modifiers as m:event; only presses and repeats are keys.
constexpr unsigned kReleaseEvent = 3;

// The kitty protocol gives lone modifier keys (Shift, Ctrl, Caps Lock...)
// codes in this private-use range; pressing one alone is not a key press.
constexpr unsigned kFirstModifierKey = 57441;  // left Shift
constexpr unsigned kLastModifierKey = 57454;   // ISO level 5 shift
constexpr unsigned kFirstLockKey = 57358;      // Caps Lock
constexpr unsigned kLastLockKey = 57360;       // Num Lock

// The kitty protocol's keypad keys from KP_0 (57399) to KP_SEPARATOR
// (57416), in order, as the characters they type. Its keypad navigation
// keys follow, KP_LEFT (57417) to KP_BEGIN (57427), sent when Num Lock is
// off: beyond 255 like every code of a key without character, they give 0.
constexpr unsigned kFirstKittyKeypadKey = 57399;
constexpr char kKittyKeypadCharacters[] = "0123456789./*-+\r=,";

// The keypad in application mode (ESC =) sends SS3 and one final byte per
// key, laid out as a VT100's: Enter M, = X, and from j to y the keys
// * + , - . / 0 1 2 3 4 5 6 7 8 9.
constexpr std::uint8_t kSs3KeypadEnter = 'M';
constexpr std::uint8_t kSs3KeypadEqual = 'X';
constexpr std::uint8_t kFirstSs3KeypadFinal = 'j';
constexpr char kSs3KeypadCharacters[] = "*+,-./0123456789";

// xterm's modifyOtherKeys reports a key as CSI 27 ; modifiers ; code ~.
constexpr unsigned kModifyOtherKeysPrefix = 27;

// xterm-style modifier parameters: 1 + Shift/Alt/Ctrl/Meta bits.
constexpr unsigned kFirstModifierParameter = 2;
constexpr unsigned kLastModifierParameter = 16;

constexpr unsigned kMaxCodePoint = 0x10FFFF;
constexpr unsigned kLargestCode = 0xFF;

// What the decoder knows of its input beyond the bytes at hand, worked out
// once by decode_key and handed down to every part.
struct InputState {
  bool interval_expired;  // no byte followed within wait_ms: the bytes so far are all
  bool full;              // they fill kMaxKeyBytes (and then interval_expired is true too)
};

KeyDecode need_more(Within within = Within::kKey) { return {KeyStatus::kNeedMore, 0, 0, within}; }

KeyDecode key(unsigned code, std::size_t consumed) {
  const auto byte = code <= kLargestCode ? static_cast<std::uint8_t>(code) : kNoCharacterCode;
  return {KeyStatus::kKey, byte, consumed, Within::kKey};
}

KeyDecode ignored(std::size_t consumed, Within next = Within::kKey) {
  return {KeyStatus::kIgnored, 0, consumed, next};
}

// What a key is worth when it has no character code of its own.
KeyDecode no_code(std::size_t consumed) { return key(kNoCharacterCode, consumed); }

// Waits for more bytes unless the interval has run out, in which case the
// bytes so far are the answer.
KeyDecode more_or(KeyDecode if_expired, InputState state) {
  return state.interval_expired ? if_expired : need_more();
}

// One UTF-8 encoded character. A lead byte that cannot start a valid
// sequence, or a sequence broken off, gives the lead byte as it is; the
// byte that broke it is left for the next key.
KeyDecode decode_utf8(const std::uint8_t *in, std::size_t length, InputState state) {
  const std::uint8_t lead = in[0];
  std::size_t size;
  unsigned code_point;
  std::uint8_t second_min = 0x80;
  std::uint8_t second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    code_point = lead & 0x0Fu;
    if (lead == 0xE0) second_min = 0xA0;  // shorter form exists
    if (lead == 0xED) second_max = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    code_point = lead & 0x07u;
    if (lead == 0xF0) second_min = 0x90;  // shorter form exists
    if (lead == 0xF4) second_max = 0x8F;  // beyond U+10FFFF
  } else {
    return key(lead, 1);
  }
  for (std::size_t i = 1; i < size; ++i) {
    if (i >= length) return more_or(key(lead, length), state);
    const std::uint8_t b = in[i];
    const bool fits = i == 1 ? (b >= second_min && b <= second_max) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return key(lead, i);
    code_point = (code_point << 6) | (b & 0x3Fu);
  }
  return key(code_point <= kMaxCodePoint ? code_point : kNoCharacterCode, size);
}

// One number of a control sequence's parameters: 0 when it was not sent.
struct Number {
  unsigned value = 0;
  bool present = false;
};

// Parameters of a control sequence: fields split by ';', each split into
// sub-fields by ':'. The accessors name the numbers of each form that
// carries a key as the table at the top does.
class Parameters {
 public:
  Parameters(const std::uint8_t *begin, const std::uint8_t *end);

  bool plain() const { return plain_; }  // only digits, ';' and ':'

  // m, and the kitty protocol's m:event, in every form.
  Number modifiers() const { return at(1, 0); }
  Number event() const { return at(1, 1); }
  // CSI code:shifted ; m:event ; text u
  Number code() const { return at(0, 0); }
  Number shifted() const { return at(0, 1); }
  Number text() const { return at(2, 0); }
  // CSI number ~, CSI 27 ; m ; code ~ (modifyOtherKeys), CSI 1 ; m R
  Number number() const { return at(0, 0); }
  Number other_keys_code() const { return at(2, 0); }
  bool has_third_number() const { return at(2, 0).present; }  // CSI 1 ; m R has none
  // SS3 m F; SS3 1 ; m F has its m in modifiers().
  Number leading_modifiers() const { return at(0, 0); }

 private:
  static constexpr std::size_t kFields = 3;
  static constexpr std::size_t kSubfields = 3;

  Number at(std::size_t field, std::size_t sub) const { return numbers_[field][sub]; }

  Number numbers_[kFields][kSubfields] = {};
  bool plain_ = true;
};

Parameters::Parameters(const std::uint8_t *begin, const std::uint8_t *end) {
  constexpr unsigned kCap = 0xFFFFFFu;  // far above any code point
  std::size_t field = 0, sub = 0;
  for (const std::uint8_t *b = begin; b != end; ++b) {
    if (*b == ';') {
      ++field;
      sub = 0;
    } else if (*b == ':') {
      ++sub;
    } else if (*b >= '0' && *b <= '9') {
      if (field < kFields && sub < kSubfields) {
        Number &n = numbers_[field][sub];
        n.value = n.value > kCap ? n.value : n.value * 10 + static_cast<unsigned>(*b - '0');
        n.present = true;
      }
    } else {
      plain_ = false;
    }
  }
}

// The modifier bits of a modifier parameter; none when it is missing.
unsigned modifier_bits(unsigned parameter) { return parameter > 0 ? parameter - 1 : 0; }

// The kitty protocol's m:3 after the key: a release, whatever the key.
bool is_release(const Parameters &p) {
  return p.event().present && p.event().value == kReleaseEvent;
}

// The code a key with these modifiers has on a PC keyboard.
unsigned code_with_modifiers(unsigned code, unsigned modifiers) {
  if (modifiers & kModifiersWithoutCode) return kNoCharacterCode;
  const bool is_letter = code >= 'a' && code <= 'z';
  if (is_letter && ((modifiers & kShift) != 0) != ((modifiers & kCapsLock) != 0)) code -= 'a' - 'A';
  if ((modifiers & kShift) && code == kTab) return kNoCharacterCode;  // back-tab
  if (modifiers & kCtrl) {
    if ((code >= '@' && code <= '_') || (code >= 'a' && code <= 'z')) return code & 0x1Fu;
    if (code == ' ' || code == '2') return 0;
    if (code >= '3' && code <= '7') return code - '3' + kEscape;
    if (code == '8' || code == '?') return kDelete;
    if (code == '/') return 0x1F;
  }
  return code;
}

// The character a kitty keypad key types; any other key code as it is.
unsigned kitty_keypad_character(unsigned key_code) {
  const unsigned index = key_code - kFirstKittyKeypadKey;  // wraps below the first
  if (index >= sizeof kKittyKeypadCharacters - 1) return key_code;
  return static_cast<unsigned char>(kKittyKeypadCharacters[index]);
}

// CSI key-code[:shifted[:base]] ; modifiers[:event] ; text u
KeyDecode decode_kitty_key(const Parameters &p, std::size_t consumed) {
  if (!p.plain() || !p.code().present) return no_code(consumed);
  const unsigned key_code = p.code().value;
  const unsigned modifiers = modifier_bits(p.modifiers().value);
  // A modifier or lock key pressed alone, or held down and repeating.
  if ((key_code >= kFirstModifierKey && key_code <= kLastModifierKey) ||
      (key_code >= kFirstLockKey && key_code <= kLastLockKey))
    return ignored(consumed);
  if (modifiers & kModifiersWithoutCode) return no_code(consumed);
  if (p.text().present) return key(p.text().value, consumed);
  // The lock bits say nothing about a keypad key: a terminal that reports
  // them sends keypad 1 as CSI 57400;129u with Num Lock, one that does not
  // as CSI 57400u, and both are 1.
  unsigned code = kitty_keypad_character(key_code);
  unsigned rest = modifiers;
  if ((modifiers & kShift) && p.shifted().present) {
    code = p.shifted().value;
    rest &= ~kShift;
  }
  return key(code_with_modifiers(code, rest), consumed);
}

// CSI number ~: editing and function keys, the paste markers, and xterm's
// modifyOtherKeys form.
KeyDecode decode_tilde(const Parameters &p, std::size_t end) {
  const bool one_number = p.plain() && p.number().present && !p.modifiers().present;
  if (one_number && p.number().value == kPasteStartNumber) return ignored(end, Within::kPaste);
  if (one_number && p.number().value == kPasteEndNumber) return ignored(end);
  if (p.plain() && p.number().value == kModifyOtherKeysPrefix && p.other_keys_code().present) {
    // The code is the shifted key's already.
    const unsigned modifiers = modifier_bits(p.modifiers().value) & ~kShift;
    return key(code_with_modifiers(p.other_keys_code().value, modifiers), end);
  }
  return no_code(end);
}

// CSI R is F3 on some terminals, and CSI 1 ; m R F3 with modifiers; CSI
// row ; column R is also the cursor position report. Row 1 with a column
// that is a modifier (2-16) is taken as the key, every other position as
// the report.
KeyDecode decode_f3_or_position(const Parameters &p, std::size_t end) {
  const Number modifiers = p.modifiers();
  const bool modified_f3 = p.plain() && p.number().value == 1 && modifiers.present &&
                           !p.has_third_number() && modifiers.value >= kFirstModifierParameter &&
                           modifiers.value <= kLastModifierParameter;
  return end == 3 || modified_f3 ? no_code(end) : ignored(end);
}

// The complete control sequence in[0..end); its final byte is in[end - 1].
// A private marker or an intermediate byte makes it a reply.
KeyDecode decode_control_sequence(const std::uint8_t *in, std::size_t end, bool reply) {
  if (reply) return ignored(end);
  const Parameters p(in + 2, in + end - 1);
  // The kitty protocol reports releases of every key in the form the key
  // is pressed in: CSI 1;1:3A releases Up, CSI 5;1:3~ Page Up, CSI 1;1:3P
  // F1. Without the m:3 the same bytes are the press.
  if (is_release(p)) return ignored(end);
  switch (in[end - 1]) {
    case 'u':
      return decode_kitty_key(p, end);
    case '~':
      return decode_tilde(p, end);
    case 'I':  // focus in and out
    case 'O':
      return end == 3 ? ignored(end) : no_code(end);
    case 'M':  // urxvt mouse report: CSI button ; column ; row M
      return ignored(end);
    case 'R':
      return decode_f3_or_position(p, end);
    case 'c':  // device attributes
    case 'n':  // device status
    case 't':  // window reports
    case 'x':  // terminal parameters
    case 'y':  // mode reports
      return ignored(end);
    default:
      return no_code(end);
  }
}

// ESC [ ... : cursor and function keys, kitty keys, replies, mouse reports,
// paste markers.
KeyDecode decode_csi(const std::uint8_t *in, std::size_t length, InputState state) {
  constexpr std::size_t kIntroducer = 2;         // ESC [
  constexpr std::size_t kLegacyMouseReport = 6;  // ESC [ M button column row
  if (length == kIntroducer) return more_or(no_code(length), state);
  const std::uint8_t first = in[kIntroducer];
  if (first == '[') {  // the Linux console's F1-F5: ESC [ [ A .. ESC [ [ E
    if (length == 3) return more_or(no_code(3), state);
    return no_code(is_final(in[3]) ? 4 : 3);
  }
  if (first == 'M') {  // X10 mouse report: three raw bytes follow, any value
    if (length < kLegacyMouseReport) return more_or(ignored(length), state);
    return ignored(kLegacyMouseReport);
  }
  // A reply stays no key press when it is broken off.
  bool reply = is_private_marker(first);
  bool digits_only = true;
  for (std::size_t i = kIntroducer; i < length; ++i) {
    const std::uint8_t b = in[i];
    // rxvt ends Shift-modified keys with $ right after the key's number; in
    // a reply (DECRPM: CSI Ps ; Pm $ y) it is an intermediate byte.
    if (b == '$' && digits_only && i > kIntroducer) return no_code(i + 1);
    if (is_final(b)) return decode_control_sequence(in, i + 1, reply);
    if (is_intermediate(b)) {
      reply = true;
    } else if (!is_parameter(b)) {
      return reply ? ignored(i) : no_code(i);  // broken off by the byte at i
    }
    digits_only = digits_only && is_digit(b);
  }
  if (state.full) return ignored(length, Within::kControlSequence);
  return more_or(reply ? ignored(length) : no_code(length), state);
}

// The character a keypad key in application mode types, from its SS3
// final byte; kNoCharacterCode for the other SS3 keys.
unsigned ss3_keypad_character(std::uint8_t final_byte) {
  if (final_byte == kSs3KeypadEnter) return kCarriageReturn;
  if (final_byte == kSs3KeypadEqual) return '=';
  const auto index = static_cast<unsigned>(final_byte - kFirstSs3KeypadFinal);  // wraps below j
  if (index >= sizeof kSs3KeypadCharacters - 1) return kNoCharacterCode;
  return static_cast<unsigned char>(kSs3KeypadCharacters[index]);
}

// The complete SS3 sequence in[0..end). A keypad key gives its character,
// also with modifiers, which xterm and foot send as SS3 m F (ESC O 5 k is
// Ctrl with keypad +) and others as SS3 1 ; m F: the same rules as for any
// key apply. Cursor keys and F1-F4 (the VT100's PF1-PF4) give 0.
//
// The Linux console lays its keypad out as a VT100's in this mode: its +
// sends the VT100's comma key (ESC O l), giving ',', and Num Lock, / * and
// - send PF1-PF4 (ESC O P .. S), giving 0: elsewhere the same bytes are
// F1-F4, and nothing tells the two apart.
KeyDecode decode_ss3_key(const std::uint8_t *in, std::size_t end) {
  const Parameters p(in + 2, in + end - 1);
  if (is_release(p)) return ignored(end);
  const unsigned character = ss3_keypad_character(in[end - 1]);
  if (character == kNoCharacterCode || !p.plain()) return no_code(end);
  const Number modifier = p.modifiers().present ? p.modifiers() : p.leading_modifiers();
  return key(code_with_modifiers(character, modifier_bits(modifier.value)), end);
}

// ESC O final, optionally with parameters: keypad and cursor keys, F1-F4.
KeyDecode decode_ss3(const std::uint8_t *in, std::size_t length, InputState state) {
  for (std::size_t i = 2; i < length; ++i) {
    if (is_final(in[i])) return decode_ss3_key(in, i + 1);
    if (!is_parameter(in[i])) return no_code(i);
  }
  if (state.full) return ignored(length, Within::kControlSequence);
  return more_or(no_code(length), state);
}

// The rest of a string, up to BEL or ST (ESC \). An ESC that begins no ST
// cuts the string off there: it begins the next key.
KeyDecode decode_string_rest(const std::uint8_t *in, std::size_t length, InputState state) {
  for (std::size_t i = 0; i < length; ++i) {
    if (in[i] == kBell) return ignored(i + 1);
    if (in[i] != kEscape) continue;
    if (i + 1 == length) {  // ST, or a key after a cut, still arriving
      if (i > 0) return ignored(i, Within::kString);
      // Silence ends the string.
      return state.interval_expired ? ignored(length) : need_more(Within::kString);
    }
    if (in[i + 1] == kStringTerminatorFinal) return ignored(i + 2);
    if (i > 0) return ignored(i);
    return decode_key(in, length, state.interval_expired, Within::kKey);
  }
  return ignored(length, Within::kString);
}

// The rest of a bracketed paste, up to its end marker. What it holds, ESC
// included, is pasted text.
KeyDecode decode_paste_rest(const std::uint8_t *in, std::size_t length, InputState state) {
  for (std::size_t i = 0; i < length; ++i) {
    if (in[i] != kEscape) continue;
    const std::size_t compared = std::min(sizeof kPasteEnd, length - i);
    if (std::memcmp(in + i, kPasteEnd, compared) != 0) continue;
    if (compared == sizeof kPasteEnd) return ignored(i + compared);
    // The end marker may be arriving; silence ends the paste.
    if (i > 0) return ignored(i, Within::kPaste);
    return state.interval_expired ? ignored(length) : need_more(Within::kPaste);
  }
  return ignored(length, Within::kPaste);
}

// The rest of a control sequence too long for any key, up to its final
// byte. Any other byte breaks it off and begins the next key.
KeyDecode decode_control_sequence_rest(const std::uint8_t *in, std::size_t length,
                                       InputState state) {
  for (std::size_t i = 0; i < length; ++i) {
    if (is_parameter(in[i]) || is_intermediate(in[i])) continue;
    if (is_final(in[i])) return ignored(i + 1);
    if (i > 0) return ignored(i);
    return decode_key(in, length, state.interval_expired, Within::kKey);
  }
  return ignored(length, Within::kControlSequence);
}

// ESC and a string introducer. With more in the same burst it begins a
// string; alone it is Alt with the introducer's key.
KeyDecode decode_string(const std::uint8_t *in, std::size_t length, InputState state) {
  if (length == 2) return more_or(no_code(2), state);
  if (in[2] == kEscape) {
    // Empty: ESC \ ends the string; any other key after the ESC means the
    // introducer was a key of its own.
    if (length == 3) return more_or(no_code(2), state);
    return in[3] == kStringTerminatorFinal ? ignored(4) : no_code(2);
  }
  const KeyDecode rest = decode_string_rest(in + 2, length - 2, state);
  return ignored(rest.consumed + 2, rest.next);
}

KeyDecode decode_escape(const std::uint8_t *in, std::size_t length, InputState state) {
  if (length == 1) return more_or(key(kEscape, 1), state);
  const std::uint8_t next = in[1];
  if (next == '[') return decode_csi(in, length, state);
  if (next == 'O') return decode_ss3(in, length, state);
  if (introduces_string(next)) return decode_string(in, length, state);
  if (next == kEscape) {
    // Alt+Escape, or Alt with a key that itself sends a sequence.
    if (length == 2) return more_or(no_code(2), state);
    if (in[2] != '[' && in[2] != 'O' && !introduces_string(in[2])) return no_code(2);
    const KeyDecode inner = decode_escape(in + 1, length - 1, state);
    if (inner.status == KeyStatus::kNeedMore) return inner;
    // No terminal sends Alt with a report: the first ESC ran into one, and
    // the report is skipped whole rather than left for the next reader.
    if (inner.status == KeyStatus::kIgnored) return ignored(inner.consumed + 1, inner.next);
    return no_code(inner.consumed + 1);
  }
  if (next >= 0x80) {  // Alt with a UTF-8 character
    const KeyDecode inner = decode_utf8(in + 1, length - 1, state);
    if (inner.status == KeyStatus::kNeedMore) return inner;
    return no_code(inner.consumed + 1);
  }
  return no_code(2);  // Alt+key
}

}  // namespace

KeyDecode decode_key(const std::uint8_t *input, std::size_t length, bool interval_expired,
                     Within within) {
  if (length == 0) return need_more(within);
  InputState state = {interval_expired, false};
  switch (within) {
    case Within::kString:
      return decode_string_rest(input, length, state);
    case Within::kPaste:
      return decode_paste_rest(input, length, state);
    case Within::kControlSequence:
      return decode_control_sequence_rest(input, length, state);
    case Within::kKey:
      break;
  }
  // A key this long is no key a terminal sends: it ends here, whatever
  // follows, and a control sequence this long is a report.
  if (length >= kMaxKeyBytes) {
    length = kMaxKeyBytes;
    state = {true, true};
  }
  const std::uint8_t first = input[0];
  if (first == kEscape) return decode_escape(input, length, state);
  if (first < 0x80) return key(first, 1);
  return decode_utf8(input, length, state);
}

std::size_t bytes_certainly_within(const std::uint8_t *input, std::size_t length, Within within) {
  if (within != Within::kPaste) return 1;
  // The end marker may have begun in the bytes at hand: it ends once the
  // rest of it has come.
  for (std::size_t begin = 0; begin < length; ++begin) {
    const std::size_t begun = length - begin;
    if (begun < sizeof kPasteEnd && std::memcmp(input + begin, kPasteEnd, begun) == 0)
      return sizeof kPasteEnd - begun;
  }
  return sizeof kPasteEnd;
}

KeyRead read_key(const ByteSource &source, std::uint8_t (&bytes)[kMaxKeyBytes]) {
  std::size_t length = 0;
  Within within = Within::kKey;
  bool skipped = false;  // a report has been skipped since the key began
  const auto tell_outlook = [&](Within next) {
    if (source.look_ahead == nullptr) return;
    const Outlook outlook = {bytes_certainly_within(bytes, length, next),
                             skipped || next != Within::kKey};
    source.look_ahead(source.context, outlook);
  };
  for (;;) {
    if (length == 0) {
      // A key may take as long as it takes; a report that has begun may not.
      const Timeout wait = within == Within::kKey ? Timeout::forever() : Timeout(kReportTimeoutMs);
      tell_outlook(within);
      const int first = source.next_byte(source.context, wait);
      if (first == kEndOfInput) return {true, 0, 0, 0};
      if (first == kNoByteInTime) {  // the report ended in silence
        within = Within::kKey;
        continue;
      }
      bytes[length++] = static_cast<std::uint8_t>(first);
    }
    // decode_key never asks for more once kMaxKeyBytes have come, and inside
    // a report it holds no more than a terminator's first bytes.
    KeyDecode decoded = decode_key(bytes, length, false, within);
    while (decoded.status == KeyStatus::kNeedMore) {
      tell_outlook(decoded.next);
      const int next = source.next_byte(source.context, Timeout(wait_ms(decoded.next)));
      if (next >= 0) bytes[length++] = static_cast<std::uint8_t>(next);
      decoded = decode_key(bytes, length, next < 0, decoded.next);
    }
    if (decoded.status == KeyStatus::kKey) return {false, decoded.code, decoded.consumed, length};
    length -= decoded.consumed;  // no key press: read on
    std::memmove(bytes, bytes + decoded.consumed, length);
    within = decoded.next;
    skipped = true;
  }
}

}  // namespace console
