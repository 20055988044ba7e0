// resources.exe PROGRAM_EXE
//
// Reads the version resource and the application manifest of PROGRAM_EXE
// the way Windows reads them (VERSION.dll's GetFileVersionInfoW and
// VerQueryValueW; an activation context made from the manifest resource,
// and QueryActCtxW), and checks them against what the build put in: the
// ANYKEY_EXPECTED_* definitions come from the project's name, version and
// description in CMake and from LICENSE. Prints one line per check, "ok
// ..." or "FAIL ...", and exits with the number of failed checks.
//
// Freestanding like the program: KERNEL32.dll and VERSION.dll only.
#define WIN32_LEAN_AND_MEAN
#include <stdarg.h>
#include <windows.h>

#include "format.h"

namespace {

constexpr WORD kManifestResource = 1;  // CREATEPROCESS_MANIFEST_RESOURCE_ID
// A block returned by the root query counts as fixed file info only if it starts with this value;
// check_version_resource tests it before trusting the other fields.
constexpr DWORD kFixedInfoSignature = 0xFEEF04BD;
// The Translation value is a pair of WORDs, language first, so read as one little-endian DWORD the
// language lands in the low half. The string table's name in version_string spells the same pair
// the other way round, 040904B0.
constexpr DWORD kUsEnglishUtf16 = 0x04B00409;  // language 0409, code page 1200

// The supportedOS ids of the Windows versions from Vista on, as Microsoft
// documents them.
struct SupportedOs {
  const char *name;
  GUID id;
};
constexpr SupportedOs kSupportedOs[] = {
    {"Windows Vista",
     {0xe2011457, 0x1546, 0x43c5, {0xa5, 0xfe, 0x00, 0x8d, 0xee, 0xe3, 0xd3, 0xf0}}},
    {"Windows 7", {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}}},
    {"Windows 8", {0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}}},
    {"Windows 8.1", {0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}}},
    {"Windows 10 and 11",
     {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}}},
};
// A compile-time constant because it sizes the `found` array in check_supported_os.
constexpr int kSupportedOsCount = sizeof kSupportedOs / sizeof kSupportedOs[0];

HANDLE g_report;
// Holds the line being built and is not null-terminated: g_line_length alone says how much of it
// is valid.
char g_line[512];
unsigned g_line_length;
// Counts the failed checks and becomes the exit code.
DWORD g_failures;

// The sink that format_text writes through. It stops at 511 characters and drops the rest, which
// keeps the last byte free for the newline that check() adds without a test of its own.
void put_report_character(char character) {
  if (g_line_length < sizeof g_line - 1) g_line[g_line_length++] = character;
}

// One line: "ok WHAT" when `passed`, else "FAIL WHAT".
void check(bool passed, const char *format, ...) {
  if (!passed) ++g_failures;
  for (const char *next = passed ? "ok " : "FAIL "; *next != '\0'; ++next) {
    put_report_character(*next);
  }
  va_list arguments;
  va_start(arguments, format);
  console::format_text<put_report_character>(format, arguments);
  va_end(arguments);
  g_line[g_line_length++] = '\n';
  // WriteFile requires this pointer when no OVERLAPPED is given, though the count is not used.
  DWORD written;
  WriteFile(g_report, g_line, g_line_length, &written, nullptr);
  // The next check starts from an empty line; without the reset it would repeat this one.
  g_line_length = 0;
}

// The ASCII text of a UTF-16 string, for the report; '?' for the rest.
char g_narrow[256];
// Returns g_narrow itself, so the result holds only until the next call. Stops at `length`, at a
// null or after 255 characters, whichever comes first; a length that counts the terminating null
// therefore does no harm. Each UTF-16 unit is converted alone, so a surrogate pair gives two '?'.
const char *narrow(const wchar_t *text, unsigned length) {
  unsigned index = 0;
  for (; index < length && index < sizeof g_narrow - 1 && text[index] != L'\0'; ++index) {
    g_narrow[index] = text[index] < 0x80 ? static_cast<char>(text[index]) : '?';
  }
  g_narrow[index] = '\0';
  return g_narrow;
}

// The loop ends at the first difference or at the end of `left`, and the texts are equal only if
// both stand on their null there: "1.2" against "1.2.0" stops at null and '.', which gives false.
bool same_text(const char *left, const char *right) {
  while (*left != '\0' && *left == *right) ++left, ++right;
  return *left == *right;
}

// Tries `part` at each position of `text`, case-sensitively. The inner loop cannot run past the
// end of `text`, because its null differs from any character of `part` still to be matched.
bool contains(const char *text, const char *part) {
  for (; *text != '\0'; ++text) {
    const char *a = text;
    const char *b = part;
    while (*b != '\0' && *a == *b) ++a, ++b;
    if (*b == '\0') return true;
  }
  return false;
}

bool same_guid(const GUID &left, const GUID &right) {
  if (left.Data1 != right.Data1 || left.Data2 != right.Data2 || left.Data3 != right.Data3) {
    return false;
  }
  for (int index = 0; index < 8; ++index) {
    if (left.Data4[index] != right.Data4[index]) return false;
  }
  return true;
}

// ---- the version resource ------------------------------------------------

alignas(8) unsigned char g_version_info[8192];

// The string `name` of the US English, UTF-16 string table; null if absent.
const char *version_string(const wchar_t *name) {
  // The prefix takes 25 of the 64 characters, which leaves 38 for `name` and one for the null. The
  // copy below does not check this, so a longer name needs a larger array.
  wchar_t path[64] = L"\\StringFileInfo\\040904B0\\";
  int length = 0;
  while (path[length] != L'\0') ++length;
  for (; *name != L'\0'; ++name) path[length++] = *name;
  path[length] = L'\0';
  // On success this points into g_version_info, not to a copy; narrow() then makes the text that
  // is returned.
  void *value = nullptr;
  UINT value_length = 0;
  if (!VerQueryValueW(g_version_info, path, &value, &value_length) || value_length == 0) {
    return nullptr;
  }
  return narrow(static_cast<const wchar_t *>(value), value_length);
}

void check_string(const wchar_t *name, const char *label, const char *expected) {
  // The text lives in g_narrow, so it must be compared and printed before version_string is called
  // again.
  const char *value = version_string(name);
  if (value == nullptr) {
    check(false, "%s: not in the string table", label);
  } else {
    check(same_text(value, expected), "%s: \"%s\", expected \"%s\"", label, value, expected);
  }
}

void check_version_resource(const wchar_t *program) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program, &ignored);
  // A resource larger than the buffer is refused, since GetFileVersionInfoW would cut it short.
  // The return below keeps the later queries from running on a buffer that was not filled.
  if (size == 0 || size > sizeof g_version_info ||
      !GetFileVersionInfoW(program, 0, sizeof g_version_info, g_version_info)) {
    check(false, "version resource: cannot be read (size %u, error %u)",
          static_cast<unsigned>(size), static_cast<unsigned>(GetLastError()));
    return;
  }
  check(true, "version resource: %u bytes", static_cast<unsigned>(size));

  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT fixed_length = 0;
  // The order matters: the pointer is set only if the query succeeds, and the signature is read
  // only once the block is known to be long enough.
  if (!VerQueryValueW(g_version_info, L"\\", reinterpret_cast<void **>(&fixed), &fixed_length) ||
      fixed_length < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != kFixedInfoSignature) {
    check(false, "fixed file info: missing");
  } else {
    const DWORD most = ANYKEY_EXPECTED_VERSION_MAJOR << 16 | ANYKEY_EXPECTED_VERSION_MINOR;
    const DWORD least = ANYKEY_EXPECTED_VERSION_PATCH << 16 | ANYKEY_EXPECTED_VERSION_TWEAK;
    check(fixed->dwFileVersionMS == most && fixed->dwFileVersionLS == least &&
              fixed->dwProductVersionMS == most && fixed->dwProductVersionLS == least,
          "fixed file info: file version %x.%x, product version %x.%x, expected %x.%x",
          static_cast<unsigned>(fixed->dwFileVersionMS),
          static_cast<unsigned>(fixed->dwFileVersionLS),
          static_cast<unsigned>(fixed->dwProductVersionMS),
          static_cast<unsigned>(fixed->dwProductVersionLS), static_cast<unsigned>(most),
          static_cast<unsigned>(least));
    // The mask says which flag bits are meaningful, so bits outside it are ignored; any set bit
    // within it fails the check.
    check(fixed->dwFileOS == VOS_NT_WINDOWS32 && fixed->dwFileType == VFT_APP &&
              (fixed->dwFileFlags & fixed->dwFileFlagsMask) == 0,
          "fixed file info: OS %x, type %u, flags %x (expected %x, %u, none)",
          static_cast<unsigned>(fixed->dwFileOS), static_cast<unsigned>(fixed->dwFileType),
          static_cast<unsigned>(fixed->dwFileFlags & fixed->dwFileFlagsMask),
          static_cast<unsigned>(VOS_NT_WINDOWS32), static_cast<unsigned>(VFT_APP));
  }

  // The language and code page tools look the strings up with.
  DWORD *translation = nullptr;
  UINT translation_length = 0;
  // Guards both reads of *translation below, which stays null if the query fails. Only the first
  // language and code page pair is compared.
  const bool has_translation =
      VerQueryValueW(g_version_info, L"\\VarFileInfo\\Translation",
                     reinterpret_cast<void **>(&translation), &translation_length) &&
      translation_length >= sizeof(DWORD);
  check(has_translation && *translation == kUsEnglishUtf16, "translation: %x, expected %x",
        has_translation ? static_cast<unsigned>(*translation) : 0u,
        static_cast<unsigned>(kUsEnglishUtf16));

  check_string(L"FileDescription", "FileDescription", ANYKEY_EXPECTED_DESCRIPTION);
  check_string(L"ProductName", "ProductName", ANYKEY_EXPECTED_NAME);
  check_string(L"FileVersion", "FileVersion", ANYKEY_EXPECTED_VERSION);
  check_string(L"ProductVersion", "ProductVersion", ANYKEY_EXPECTED_VERSION);
  check_string(L"OriginalFilename", "OriginalFilename", ANYKEY_EXPECTED_FILE_NAME);
  check_string(L"LegalCopyright", "LegalCopyright", ANYKEY_EXPECTED_COPYRIGHT);
  // An expected text that itself lacked these words would still pass the comparison above, so they
  // are looked for separately.
  const char *copyright = version_string(L"LegalCopyright");
  check(copyright != nullptr && contains(copyright, "Copyright") && contains(copyright, "MIT"),
        "LegalCopyright: names the copyright and the MIT licence");
}

// ---- the manifest ----------------------------------------------------------

alignas(8) unsigned char g_compatibility[1024];

// Elements of ACTIVATION_CONTEXT_COMPATIBILITY_INFORMATION: newer systems
// append a 64-bit MaxVersionTested to each, which moves the array to the
// next multiple of 8 as well. Which layout it is shows in the size.
struct CompatibilityLayout {
  // Offset of the first element from the start of the buffer, past the element count.
  DWORD first;
  // Bytes from one element to the next.
  DWORD stride;
};
// The older layout has a 4-byte count, then elements of a 16-byte GUID and a 4-byte type. In the
// newer one, 4 bytes of padding and the 8-byte MaxVersionTested bring 20 up to 32.
constexpr CompatibilityLayout kCompatibilityLayouts[] = {{4, 20}, {8, 32}};

void check_supported_os(HANDLE context) {
  SIZE_T needed = 0;
  if (!QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext,
                    g_compatibility, sizeof g_compatibility, &needed)) {
    check(false, "manifest: no compatibility information (error %u)",
          static_cast<unsigned>(GetLastError()));
    return;
  }
  const DWORD count = *reinterpret_cast<const DWORD *>(g_compatibility);
  const CompatibilityLayout *layout = nullptr;
  for (const CompatibilityLayout &candidate : kCompatibilityLayouts) {
    // Five elements take 4 + 5 * 20 = 104 bytes in one layout and 8 + 5 * 32 = 168 in the other.
    // No count that fits the buffer gives the same size in both, so at most one candidate matches,
    // and a match also means that the elements lie within the bytes returned.
    if (candidate.first + count * candidate.stride == needed) layout = &candidate;
  }
  if (layout == nullptr) {
    check(false, "manifest: %u compatibility elements in %u bytes, a layout unknown here",
          static_cast<unsigned>(count), static_cast<unsigned>(needed));
    return;
  }
  // Remembers which table entries turned up, so that the last loop can report the missing ones.
  bool found[kSupportedOsCount] = {};
  for (DWORD index = 0; index < count; ++index) {
    const unsigned char *element = g_compatibility + layout->first + index * layout->stride;
    const GUID &id = *reinterpret_cast<const GUID *>(element);
    const DWORD type = *reinterpret_cast<const DWORD *>(element + sizeof(GUID));
    int known = -1;
    for (int os = 0; os < kSupportedOsCount; ++os) {
      if (same_guid(id, kSupportedOs[os].id)) known = os;
    }
    // An id outside the table fails, as does an element of another type. An id listed twice passes
    // twice.
    check(known >= 0 && type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS,
          "manifest: supportedOS %x-%x-%x (type %u) %s", static_cast<unsigned>(id.Data1), id.Data2,
          id.Data3, static_cast<unsigned>(type), known >= 0 ? kSupportedOs[known].name : "unknown");
    // Set even if the type was wrong, so that such an element is reported once and not also as
    // missing.
    if (known >= 0) found[known] = true;
  }
  for (int os = 0; os < kSupportedOsCount; ++os) {
    if (!found[os]) check(false, "manifest: no supportedOS for %s", kSupportedOs[os].name);
  }
}

void check_manifest(const wchar_t *program) {
  ACTCTXW request = {};
  request.cbSize = sizeof request;
  // Without this flag lpResourceName would be ignored.
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = program;
  request.lpResourceName = MAKEINTRESOURCEW(kManifestResource);
  const HANDLE context = CreateActCtxW(&request);
  // CreateActCtxW reports failure with INVALID_HANDLE_VALUE, not null.
  if (context == INVALID_HANDLE_VALUE) {
    check(false, "manifest: no activation context from it (error %u)",
          static_cast<unsigned>(GetLastError()));
    return;
  }
  check(true, "manifest: an activation context made from it");

  // Zeroed so that the check below prints defined values even if the query fails.
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION run_level = {};
  SIZE_T needed = 0;
  const bool has_run_level =
      QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &run_level,
                   sizeof run_level, &needed) != FALSE;
  check(
      has_run_level && run_level.RunLevel == ACTCTX_RUN_LEVEL_AS_INVOKER && run_level.UiAccess == 0,
      "manifest: run level %u, UI access %u (expected asInvoker %u, none)",
      static_cast<unsigned>(run_level.RunLevel), static_cast<unsigned>(run_level.UiAccess),
      static_cast<unsigned>(ACTCTX_RUN_LEVEL_AS_INVOKER));
  check_supported_os(context);
  // Both queries take the context by handle, so it is released only after the last of them.
  ReleaseActCtx(context);
}

// The program's path: the command line's second word, in double quotes if
// it has spaces.
wchar_t g_program[MAX_PATH];
// Quotes only switch `quoted` and are not copied: after the first word, "C:\out dir\app.exe" in
// quotes is stored without them. Words after the second are ignored. Returns false if the word is
// missing or empty.
bool find_program_argument() {
  const wchar_t *next = GetCommandLineW();
  bool quoted = false;
  while (*next != L'\0' && (quoted || *next != L' ')) {
    if (*next == L'"') quoted = !quoted;
    ++next;
  }
  while (*next == L' ') ++next;
  int length = 0;
  // Leaves room for the null; a path longer than MAX_PATH - 1 characters is cut there.
  for (; *next != L'\0' && (quoted || *next != L' ') && length < MAX_PATH - 1; ++next) {
    if (*next == L'"') {
      quoted = !quoted;
    } else {
      g_program[length++] = *next;
    }
  }
  g_program[length] = L'\0';
  return length > 0;
}

}  // namespace

extern "C" void resources_start() {
  // Must come before the first check, which writes to this handle.
  g_report = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!find_program_argument()) {
    check(false, "usage: resources.exe PROGRAM_EXE");
    ExitProcess(255);
  }
  // The two run independently: the manifest is checked even if the version resource could not be
  // read.
  check_version_resource(g_program);
  check_manifest(g_program);
  ExitProcess(g_failures);
}
