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

// GCC makes main call this first on Windows targets, where the C runtime
// would run static constructors. No program of this host has any.
extern "C" void __main() {}
