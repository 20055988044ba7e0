// The printf-style formatting behind cprintf, for the hosts that have no C
// library to lean on (MS-DOS, Windows). Freestanding: only the compiler's
// own <stdarg.h>. Each host hands in how one character reaches its screen.
//
// Understands %%, %c, %s, %d, %u and %x (lower-case hex), with no flags,
// width or precision; any other directive is written out as it stands, and
// a lone % at the end is written as it is.
#ifndef ANYKEY_CONSOLE_FORMAT_H
#define ANYKEY_CONSOLE_FORMAT_H

#include <stdarg.h>

namespace console {

namespace format_detail {

template <void (*put)(char)>
void put_string(const char *text) {
  while (*text != '\0') put(*text++);
}

template <void (*put)(char)>
void put_number(unsigned value, unsigned base) {
  if (value >= base) put_number<put>(value / base, base);
  const unsigned digit = value % base;
  put(static_cast<char>(digit < 10 ? '0' + digit : 'a' - 10 + digit));
}

}  // namespace format_detail

// Expands `format` with `arguments`, calling `put` once for every character
// of the result, in order. `put` is a template argument, so each host's
// calls to it are direct, and the va_list is taken by reference, so GCC
// keeps it in the caller's variable: on MS-DOS every byte of code counts.
template <void (*put)(char)>
void format_text(const char *format, va_list &arguments) {
  using format_detail::put_number;
  using format_detail::put_string;
  for (const char *next = format; *next != '\0'; ++next) {
    if (*next != '%') {
      put(*next);
      continue;
    }
    const char directive = *++next;
    if (directive == 'c') {
      put(static_cast<char>(va_arg(arguments, int)));
    } else if (directive == 's') {
      put_string<put>(va_arg(arguments, const char *));
    } else if (directive == 'd' || directive == 'u' || directive == 'x') {
      unsigned value = va_arg(arguments, unsigned);
      if (directive == 'd' && static_cast<int>(value) < 0) {
        put('-');
        value = 0u - value;
      }
      put_number<put>(value, directive == 'x' ? 16 : 10);
    } else {
      if (directive != '%') put('%');
      if (directive == '\0') break;
      put(directive);
    }
  }
}

}  // namespace console

#endif
