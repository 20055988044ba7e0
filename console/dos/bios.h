// Calls into the BIOS and DOS through a block of registers.
//
// Every service used here takes its arguments in AX, BX, CX and DX and
// answers in the same registers, with the carry flag set on failure, so one
// small block covers them all and each call site reads as the interrupt
// reference describes it: fill the block, call, read the block back.
//
// The block sits at a fixed address rather than being passed to each call:
// in 16-bit code every address handed around costs bytes, and ANYKEY.COM
// has to stay within 1 KiB.
#ifndef ANYKEY_CONSOLE_DOS_BIOS_H
#define ANYKEY_CONSOLE_DOS_BIOS_H

namespace dos {

// Laid out as bios.S reads and writes it.
struct Registers {
  unsigned short ax;
  unsigned short bx;
  unsigned short cx;
  unsigned short dx;
  bool carry;
};
static_assert(sizeof(Registers) == 10, "bios.S reserves 10 bytes");

// A register value made of its high half (AH, BH, ...) and low half.
constexpr unsigned short word_of(unsigned high, unsigned low) {
  return static_cast<unsigned short>((high & 0xFF) << 8 | (low & 0xFF));
}
constexpr unsigned char high_of(unsigned short value) {
  return static_cast<unsigned char>(value >> 8);
}
constexpr unsigned char low_of(unsigned short value) {
  return static_cast<unsigned char>(value & 0xFF);
}

// The one block all calls go through; the program has one thread.
extern "C" Registers registers;

// Each loads AX to DX from the block, raises its interrupt and stores the
// four registers and the carry flag back into the block. A caller sets
// only the registers the service reads. Written in assembly (bios.S).
extern "C" {
void call_video_bios();     // int 10h
void call_keyboard_bios();  // int 16h
void call_dos();            // int 21h
}

}  // namespace dos

#endif
