// Redirection: the prompt is still shown on the console, and standard input
// that is no console gives its first byte and no more. A key typed ahead
// (k) stays queued for the next reader unless the console was read.
#include "harness.h"

namespace driver {
namespace {

constexpr Case kRedirectionCases[] = {
    {.name = "stdin from a file",
     .events = {kLetterK},
     .input = Input::kFile,
     .input_bytes = "xyz",
     .exit_status = 120,
     .events_left = 1,
     .bytes_left = 2},
    {.name = "stdin from an empty file",
     .events = {kLetterK},
     .input = Input::kFile,
     .exit_status = 26,
     .events_left = 1},
    {.name = "stdin from a pipe",
     .events = {kLetterK},
     .input = Input::kPipe,
     .input_bytes = "xyz",
     .exit_status = 120,
     .events_left = 1,
     .bytes_left = 2},
    {.name = "stdin from an ended pipe",
     .events = {kLetterK},
     .input = Input::kPipe,
     .exit_status = 26,
     .events_left = 1},
    {.name = "stdin from NUL",
     .events = {kLetterK},
     .input = Input::kNul,
     .exit_status = 26,
     .events_left = 1},
    {.name = "no stdin reads the console",
     .events = {kLetterK},
     .input = Input::kNone,
     .exit_status = 107},
    {.name = "stdout to a file", .events = {kLetterK}, .output = Output::kFile, .exit_status = 107},
    {.name = "stdout to NUL", .events = {kLetterK}, .output = Output::kNul, .exit_status = 107},

    // Without a console the prompt is skipped: the screen must not change.
    {.name = "no console, stdin from a file",
     .events = {kLetterK},
     .input = Input::kFile,
     .input_bytes = "xyz",
     .output = Output::kFile,
     .detached = true,
     .exit_status = 120,
     .events_left = 1,
     .bytes_left = 2,
     .prompt = kNoPrompt},
    {.name = "no console, no stdin",
     .events = {kLetterK},
     .input = Input::kNone,
     .output = Output::kFile,
     .detached = true,
     .exit_status = 26,
     .events_left = 1,
     .prompt = kNoPrompt},
};

}  // namespace

constinit const Group kRedirectionGroup = make_group(L"redirection", kRedirectionCases);

}  // namespace driver
