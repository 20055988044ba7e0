// The three console operations the prompt is written against.
//
// Each host supplies its own binding (console/posix, console/dos,
// console/windows); the program in src/ sees only these declarations.
#ifndef ANYKEY_CONSOLE_CONSOLE_H
#define ANYKEY_CONSOLE_CONSOLE_H

#ifdef __cplusplus
extern "C" {
#endif

// Sets the foreground colour (0-15, PC text palette) of everything written
// from now on. The background of the current attribute is kept and blink
// is cleared.
void textcolor(int colour);

// Formats like printf and writes the result at the cursor, straight to the
// screen, in the current attribute. Returns the number of bytes written.
int cprintf(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Waits for one key and returns its code, 0-255, without echo and without
// waiting for Enter. Keys without a character code give 0.
int getch(void);

#ifdef __cplusplus
}
#endif

#endif
