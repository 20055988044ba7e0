// The two texts of the return prompt, written in this order.
#ifndef ANYKEY_SRC_PROMPT_H
#define ANYKEY_SRC_PROMPT_H

// Light blue: high-intensity blue in the PC text palette.
constexpr int kPromptColour = 9;

// Two line breaks, so the prompt stands clear of the task's last output.
constexpr char kLineBreaks[] = "\r\n\r\n";

// 15 spaces of indent, then the prompt itself. No line break at the end:
// the cursor waits just behind "Qalto".
constexpr char kPromptLine[] = "               Press any key to return back to Qalto";

static_assert(sizeof kLineBreaks - 1 == 4, "CR LF CR LF");
static_assert(sizeof kPromptLine - 1 == 52, "15 spaces and 37 characters");

#endif
