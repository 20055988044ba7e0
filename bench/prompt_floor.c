/* The floor for the exec-to-prompt figure: the least a program can do to
 * put the prompt on the terminal. It opens /dev/tty, writes the bytes it is
 * given in one write(2) and exits. The harness passes exactly the bytes
 * anykey wrote, so both runs send the terminal the same thing. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    return 2;
  }
  int tty = open("/dev/tty", O_WRONLY | O_NOCTTY);
  if (tty < 0) {
    return 1;
  }
  size_t length = strlen(argv[1]);
  return write(tty, argv[1], length) == (ssize_t)length ? 0 : 1;
}
