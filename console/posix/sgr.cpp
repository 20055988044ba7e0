#include "sgr.h"

#include <cstdio>

#include "attribute.h"

namespace console {
namespace {

constexpr int kPcBlue = 1;
constexpr int kPcRed = 4;
constexpr int kPcIntensity = 8;

constexpr int kSgrForeground = 30;        // 30-37
constexpr int kSgrBrightForeground = 90;  // 90-97

// Off: bold and faint, italic, underline, inverse, hidden, crossed-out.
constexpr char kRenditionsOff[] = "22;23;24;27;28;29";
constexpr char kBlinkOn[] = "5";
constexpr char kBlinkOff[] = "25";

}  // namespace

int ansi_colour(int pc_colour) {
  const int green_and_intensity = pc_colour & ~(kPcBlue | kPcRed);
  const int red = (pc_colour & kPcRed) ? 1 : 0;
  const int blue = (pc_colour & kPcBlue) ? 4 : 0;
  return (green_and_intensity | red | blue) & 0x0F;
}

Sgr sgr_for_attribute(unsigned char attribute) {
  const int colour = ansi_colour(foreground_of(attribute));
  const int code =
      (colour & kPcIntensity) ? kSgrBrightForeground + (colour & 7) : kSgrForeground + colour;
  Sgr sgr;
  const int length = std::snprintf(sgr.text, sizeof sgr.text, "\x1b[%s;%s;%dm", kRenditionsOff,
                                   blinks(attribute) ? kBlinkOn : kBlinkOff, code);
  sgr.length = static_cast<std::size_t>(length);
  return sgr;
}

}  // namespace console
