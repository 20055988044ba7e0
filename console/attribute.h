// The PC text attribute: one byte per character cell.
//
//   bits 0-3  foreground colour, 0-15
//   bits 4-6  background colour, 0-7
//   bit  7    blink
//
// Shared by every host binding, so it stays freestanding: no library
// headers, everything constexpr.
#ifndef ANYKEY_CONSOLE_ATTRIBUTE_H
#define ANYKEY_CONSOLE_ATTRIBUTE_H

namespace console {

constexpr unsigned char kForegroundMask = 0x0F;
constexpr unsigned char kBackgroundMask = 0x70;
constexpr unsigned char kBlinkBit = 0x80;

// What textcolor does to the attribute: keep the background, clear blink,
// take the new foreground.
constexpr unsigned char with_foreground(unsigned char attribute, int colour) {
  return static_cast<unsigned char>((attribute & kBackgroundMask) | (colour & kForegroundMask));
}

constexpr int foreground_of(unsigned char attribute) { return attribute & kForegroundMask; }

constexpr int background_of(unsigned char attribute) { return (attribute & kBackgroundMask) >> 4; }

constexpr bool blinks(unsigned char attribute) { return (attribute & kBlinkBit) != 0; }

}  // namespace console

#endif
