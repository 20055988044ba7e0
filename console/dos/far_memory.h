// Reads and writes outside the program's own 64 KiB segment: the BIOS data
// area and the text memory. GCC's -m16 code knows only one segment, so
// these go through FS, which the compiled code never uses; each access
// loads it afresh and so relies on nobody else's value of it.
#ifndef ANYKEY_CONSOLE_DOS_FAR_MEMORY_H
#define ANYKEY_CONSOLE_DOS_FAR_MEMORY_H

namespace dos {

// The offset is fixed at compile time, so it is encoded in the instruction
// itself: the BIOS data area is only ever read at known places.
template <unsigned short kOffset>
inline unsigned char far_read_byte(unsigned short segment) {
  unsigned char value;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:%c2, %0"
               : "=q"(value)
               : "r"(segment), "i"(kOffset)
               : "memory");
  return value;
}

inline unsigned short far_read_word(unsigned short segment, unsigned offset) {
  unsigned short value;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%k2), %0"
               : "=r"(value)
               : "r"(segment), "r"(offset)
               : "memory");
  return value;
}

inline void far_write_word(unsigned short segment, unsigned offset, unsigned short value) {
  asm volatile("movw %w0, %%fs\n\tmovw %w2, %%fs:(%k1)"
               :
               : "r"(segment), "r"(offset), "r"(value)
               : "memory");
}

}  // namespace dos

#endif
