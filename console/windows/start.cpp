// Where Windows starts every program of this host. There is no C runtime to
// do it: the console is set up, main runs, and its value, the key code, is
// the exit status.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" void console_start();

// main itself, under a name C++ lets us call.
extern "C" int program_main() __asm__("main");

extern "C" void windows_start() {
  console_start();
  ExitProcess(static_cast<UINT>(program_main()));
}

// Windows loads an image at a random address (ASLR) only when it has a base
// relocation table, and where stripped images are disallowed it refuses one
// without. x86-64 code reaches everything relative to the instruction
// pointer, so nothing else here needs the table: this absolute address is
// its one entry. add_host_program keeps it from the linker's garbage
// collection.
extern "C" void (*const windows_relocated_address)() = windows_start;

// GCC makes main call this first on Windows targets, where the C runtime
// would run static constructors. No program of this host has any.
extern "C" void __main() {}
