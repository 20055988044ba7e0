// anykey: shows the return prompt, waits for one key and hands its code back
// to the program that started it.
#include "console.h"
#include "prompt.h"

int main() {
  textcolor(kPromptColour);
  cprintf(kLineBreaks);
  cprintf(kPromptLine);
  return getch();
}
