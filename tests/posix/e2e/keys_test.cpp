// Keys on a terminal: what each key gives, what is typed behind it or
// ahead of it, and where nothing may go back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "anykey_on_terminal.h"

namespace e2e {
namespace {

using e2e::operator<<;  // the rows below print by their names

struct KeyCase {
  const char *name;
  std::string bytes;  // what the terminal sends, all in one burst
  int code;
  // What the next reader gets: the keys typed behind the key, left in the
  // terminal's input as they came, unechoed, Enter as the line feed ICRNL
  // makes of it.
  std::string left;
  // `left` is the byte that broke the key's sequence off, read with it: it
  // goes back where the system lets it and nothing came behind it, and is
  // dropped where nothing may go back.
  bool broke_the_key_off = false;
};

// What the next reader gets of `key`, where bytes may go back or not.
std::string left_behind(const KeyCase &key, bool may_go_back) {
  return key.broke_the_key_off && !may_go_back ? "" : key.left;
}

class KeyPress : public AnykeyOnTerminal, public ::testing::WithParamInterface<KeyCase> {};

// Nothing of the key, and nothing behind it, is echoed: the cursor stays
// behind the prompt.
TEST_P(KeyPress, ExitsWithTheKeyCodeAndLeavesTheRestUnread) {
  const KeyCase &key = GetParam();
  open();
  start();
  ASSERT_TRUE(wait_for_key_read());
  const VTermPos prompt_end = cursor();
  press(key.bytes);
  EXPECT_EQ(ending(), exited(key.code));
  EXPECT_EQ(row_text(prompt_end.row).substr(static_cast<std::size_t>(prompt_end.col)), "")
      << "echoed behind the prompt";
  EXPECT_EQ(cursor().row, prompt_end.row);
  EXPECT_EQ(cursor().col, prompt_end.col);
  expect_terminal_restored();
  EXPECT_EQ(unread_input(), left_behind(key, may_hand_back_input()));
}

const KeyCase kKeyCases[] = {
    {"Enter", "\r", 13, ""},
    {"Escape", "\x1b", 27, ""},
    {"Space", " ", 32, ""},
    {"LowerA", "a", 97, ""},
    {"CtrlC", "\x03", 3, ""},
    {"CtrlZ", "\x1a", 26, ""},
    {"CtrlBackslash", "\x1c", 28, ""},
    {"CtrlS", "\x13", 19, ""},
    {"CtrlQ", "\x11", 17, ""},
    {"CtrlD", "\x04", 4, ""},
    {"CursorUpCsi", "\x1b[A", 0, ""},
    {"CursorUpSs3", "\x1bOA", 0, ""},
    {"F1Ss3", "\x1bOP", 0, ""},
    {"F5", "\x1b[15~", 0, ""},
    {"CtrlCursorUp", "\x1b[1;5A", 0, ""},
    {"ShiftF3", "\x1b[1;2R", 0, ""},
    {"LinuxConsoleF1", "\x1b[[A", 0, ""},
    {"RxvtCtrlInsert", "\x1b[2^", 0, ""},
    {"RxvtShiftInsert", "\x1b[2$", 0, ""},
    {"RxvtCtrlShiftInsert", "\x1b[2@", 0, ""},
    {"AltX", "\x1bx", 0, ""},
    {"LatinSmallEAcute", "\xc3\xa9", 233, ""},
    {"EuroSign", "\xe2\x82\xac", 0, ""},
    {"InvalidByte", "\xff", 255, ""},
    {"IncompleteUtf8", "\xc3", 195, ""},
    {"KittyEscape", "\x1b[27u", 27, ""},
    {"KittyCtrlC", "\x1b[99;5u", 3, ""},
    // The keypad in application mode (ESC =) and in the kitty protocol.
    {"KeypadEnterSs3", "\x1bOM", 13, ""},
    {"KeypadPlusSs3", "\x1bOk", 43, ""},
    {"KeypadOneSs3", "\x1bOq", 49, ""},
    {"KittyKeypadEnter", "\x1b[57414u", 13, ""},
    {"KittyKeypadPlus", "\x1b[57413u", 43, ""},
    {"KittyKeypadOneWithNumLock", "\x1b[57400;129u", 49, ""},
    // What is no key press is skipped whole, and the key after it answers.
    {"FocusInThenA", "\x1b[Ia", 97, ""},
    {"FocusOutThenA", "\x1b[Oa", 97, ""},
    {"KittyReleaseThenB", "\x1b[97;1:3ub", 98, ""},
    {"KittyReleaseOfUpThenA", "\x1b[1;1:3Aa", 97, ""},
    {"KittyReleaseOfF1ThenA", "\x1b[1;1:3Pa", 97, ""},
    {"KittyReleaseOfPageUpThenA", "\x1b[5;1:3~a", 97, ""},
    {"DeviceAttributesThenA", "\x1b[?62;22c\x1b[>1;10;0ca", 97, ""},
    {"StatusAndCursorPositionThenA", "\x1b[0n\x1b[12;40R\x1b[1;1Ra", 97, ""},
    {"ModeReportThenA", "\x1b[?2004;2$ya", 97, ""},
    {"KittyFlagsThenA", "\x1b[?1ua", 97, ""},
    {"OscColourReplyThenA", "\x1b]11;rgb:1111/2222/3333\x1b\\a", 97, ""},
    {"OscEndedByBelThenA",
     "\x1b]10;rgb:ffff/ffff/ffff\x07"
     "a",
     97, ""},
    {"DcsReplyThenA", "\x1bP>|xterm(390)\x1b\\a", 97, ""},
    {"ApcReplyThenA", "\x1b_Gi=31;OK\x1b\\a", 97, ""},
    {"PmAndSosThenA", "\x1b^pm\x1b\\\x1bXsos\x1b\\a", 97, ""},
    {"X10MouseClickThenA", "\x1b[M !!\x1b[M#!!a", 97, ""},
    {"SgrMouseClickThenA", "\x1b[<0;10;5M\x1b[<0;10;5ma", 97, ""},
    {"UrxvtMouseClickThenA", "\x1b[32;10;5M\x1b[35;10;5Ma", 97, ""},
    {"BracketedPasteThenA", "\x1b[200~echo pwned\r\x1b[201~a", 97, ""},
    {"PasteHoldingEscapesThenA", "\x1b[200~\x1b[A\x03\x1b]0;x\x07\r\x1b[201~a", 97, ""},
    {"StringCutOffByUp", "\x1b]11;rgb:1\x1b[A", 0, ""},
    // Keys behind the key, in the order typed.
    {"TwoLetters", "ab", 97, "b"},
    {"EnterBehindAKey", "a\r", 97, "\n"},
    {"CursorUpThenLetter", "\x1b[Aq", 0, "q"},
    {"KeypadEnterSs3ThenLetter", "\x1bOMq", 13, "q"},
    {"AltXThenLetter", "\x1bxq", 0, "q"},
    {"EuroSignThenLetter", "\xe2\x82\xacq", 0, "q"},
    {"CtrlCAndCtrlZBehindAKey", "a\x03\x1a", 97, "\x03\x1a"},
    {"BrokenUtf8ThenLetter", "\xc3q", 195, "q", true},
    {"CsiBrokenByEnter", "\x1b[1\r", 0, "\n", true},
    {"StringIntroducerBrokenByAltX", "\x1b]\x1bx", 0, "\x1bx", true},
    // The byte that broke the key off goes back only with nothing behind
    // it: here it is dropped.
    {"CsiBrokenByEnterThenLetters", "\x1b[1\rxy", 0, "xy"},
    // Behind what was skipped.
    {"PasteThenLetters", "\x1b[200~echo pwned\r\x1b[201~ab", 97, "b"},
    {"LongPasteThenLetters", "\x1b[200~" + std::string(5000, 'x') + "\x1b[201~ab", 97, "b"},
    {"MouseReportsThenLetters", "\x1b[<0;10;5M\x1b[<0;10;5mab", 97, "b"},
};

INSTANTIATE_TEST_SUITE_P(Keys, KeyPress, ::testing::ValuesIn(kKeyCases), ByName());

// The terminal's line-break translations stay in force while the prompt
// waits, and the key is read back as the key typed: under ICRNL Enter and
// Ctrl-J both give 13, without it Ctrl-J gives 10. IGNCR is lifted, so
// that Enter still reaches the prompt; a CR behind the key then stays a CR.
struct TranslatedCase {
  const char *name;
  tcflag_t input_flags_set;  // on top of the distinctive settings (ICRNL)
  tcflag_t input_flags_cleared;
  std::string bytes;  // in one burst, while the prompt waits
  int code;
  std::string left;
};

class UnderTranslations : public AnykeyOnTerminal,
                          public ::testing::WithParamInterface<TranslatedCase> {};

TEST_P(UnderTranslations, GivesTheKeyTypedAndLeavesTheRestTranslated) {
  const TranslatedCase &c = GetParam();
  ScreenSetup setup;
  setup.input_flags_set = c.input_flags_set;
  setup.input_flags_cleared = c.input_flags_cleared;
  open(setup);
  start();
  ASSERT_TRUE(wait_for_key_read());
  press(c.bytes);
  EXPECT_EQ(ending(), exited(c.code));
  expect_terminal_restored();
  EXPECT_EQ(unread_input(), c.left);
}

const TranslatedCase kTranslatedCases[] = {
    {"EnterUnderIcrnl", 0, 0, "\r", 13, ""},
    {"CtrlJUnderIcrnl", 0, 0, "\n", 13, ""},
    {"CtrlJWithoutIcrnl", 0, ICRNL, "\n", 10, ""},
    {"EnterBehindAKeyWithoutIcrnl", 0, ICRNL, "a\r", 'a', "\r"},
    {"EnterUnderIcrnlAndInlcr", INLCR, 0, "\r", 13, ""},
    {"CtrlJUnderIcrnlAndInlcr", INLCR, 0, "\n", 10, ""},
    {"CtrlJBehindAKeyUnderIcrnlAndInlcr", INLCR, 0, "a\n", 'a', "\r"},
    {"EnterUnderIgncr", IGNCR, 0, "\r", 13, ""},
    {"EnterBehindAKeyUnderIgncr", IGNCR, 0, "a\rb", 'a', "\rb"},
};

INSTANTIATE_TEST_SUITE_P(Keys, UnderTranslations, ::testing::ValuesIn(kTranslatedCases), ByName());

// Typed while the terminal was cooked, the type-ahead has been echoed and
// edited already: it stays as it was, and is not echoed a second time.
TEST_F(AnykeyOnTerminal, KeyTypedBeforeTheStartIsTakenAtOnceAndTheRestStays) {
  open();
  type_ahead("xyz");
  start();
  EXPECT_EQ(ending(), exited('x'));
  expect_prompt_at(5);
  EXPECT_EQ(row_text(5), kPromptLine) << "type-ahead echoed again";
  expect_terminal_restored();
  EXPECT_EQ(unread_input(), "yz");
}

// A key typed ahead is read as the key it was typed as, although the cooked
// terminal has translated it (Enter into a line feed under ICRNL). What is
// left stays as the terminal had it.
struct TypeAheadCase {
  const char *name;
  tcflag_t input_flags_set;  // on top of the distinctive settings (ICRNL)
  tcflag_t input_flags_cleared;
  std::string keys;
  VTermPos echo_end;  // where the echo leaves the cursor, from row 3, column 6
  int code;
  std::string left;
  // `left` broke the key's sequence off: it goes back where the system lets
  // it, and is dropped elsewhere.
  bool broke_the_key_off = false;
};

class TypedAhead : public AnykeyOnTerminal, public ::testing::WithParamInterface<TypeAheadCase> {};

TEST_P(TypedAhead, GivesTheKeyTypedAndLeavesTheRestAsTheTerminalHadIt) {
  const TypeAheadCase &c = GetParam();
  ScreenSetup setup;
  setup.input_flags_set = c.input_flags_set;
  setup.input_flags_cleared = c.input_flags_cleared;
  open(setup);
  type_ahead_until_the_cursor_is_at(c.keys, c.echo_end);
  start();
  EXPECT_EQ(ending(), exited(c.code));
  expect_terminal_restored();
  EXPECT_EQ(unread_input(), c.broke_the_key_off && !may_hand_back_input() ? "" : c.left);
}

const TypeAheadCase kTypeAheadCases[] = {
    // Echoed as a line break: the cursor moves to the start of row 4.
    {"EnterUnderIcrnl", 0, 0, "\r", {4, 0}, 13, ""},
    {"EnterThenLettersUnderIcrnl", 0, 0, "\rxy", {4, 2}, 13, "xy"},
    {"EnterUnderIcrnlAndInlcr", INLCR, 0, "\r", {4, 0}, 13, ""},
    {"CtrlJUnderIgncr", IGNCR, 0, "\n", {4, 0}, 10, ""},
    // A CR is no line break: ECHOCTL shows it as ^M.
    {"CtrlJUnderIcrnlAndInlcr", INLCR, 0, "\n", {3, 8}, 10, ""},
    {"EnterWithoutIcrnl", 0, ICRNL, "\r", {3, 8}, 13, ""},
    {"LetterThenEnter", 0, 0, "a\r", {4, 0}, 'a', "\n"},
    // The Enter that broke the sequence off goes back as the line feed it
    // had become.
    {"CsiBrokenByEnter", 0, 0, "\x1b[1\r", {4, 0}, 0, "\n", true},
    {"CsiBrokenByEnterUnderIcrnlAndInlcr", INLCR, 0, "\x1b[1\r", {4, 0}, 0, "\n", true},
    {"CsiBrokenByCtrlJUnderIcrnlAndInlcr", INLCR, 0, "\x1b[1\n", {3, 12}, 0, "\r", true},
    // Canonical input keeps the end-of-file key as a NUL, and does not echo
    // it: it is read as the key typed. Left behind the key, the NUL stays
    // as it is (Linux; elsewhere it is the key itself).
    {"CtrlDUnderIcanon", 0, 0, "\x04", {3, 6}, 4, ""},
#ifdef __linux__
    {"LetterThenCtrlDUnderIcanon", 0, 0, "a\x04", {3, 7}, 'a', std::string(1, '\0')},
#endif
};

INSTANTIATE_TEST_SUITE_P(Keys, TypedAhead, ::testing::ValuesIn(kTypeAheadCases), ByName());

// A Ctrl-S typed behind the key, while the prompt waits, is a byte for the
// next reader: it holds nothing back, neither the program's output nor the
// terminal's after it.
TEST_F(AnykeyOnTerminal, CtrlSBehindTheKeyIsTheNextReadersByte) {
  open();
  start();
  ASSERT_TRUE(wait_for_key_read());
  press("a\x13");
  EXPECT_EQ(ending(), exited('a'));
  expect_terminal_restored();
  EXPECT_FALSE(output_stopped());
  EXPECT_EQ(unread_input(), "\x13");
}

// What is typed behind the key while the prompt waits reaches a cooked
// reader with its lines ended as the terminal ends them (Enter a line feed,
// under ICRNL), but unedited: the line discipline edits no raw input, so a
// Backspace (here ^H) stays a byte of the line.
struct CookedCase {
  const char *name;
  std::string bytes;  // in one burst, the key first
  int code;
  std::string line;                // what a cooked read gets next
  bool broke_the_key_off = false;  // `line` is the byte that did (KeyCase)
};

class CookedReadAfterTheKey : public AnykeyOnTerminal,
                              public ::testing::WithParamInterface<CookedCase> {};

TEST_P(CookedReadAfterTheKey, GetsTheLineAsTyped) {
  const CookedCase &c = GetParam();
  open();
  start();
  ASSERT_TRUE(wait_for_key_read());
  press(c.bytes);
  EXPECT_EQ(ending(), exited(c.code));
  expect_terminal_restored();
  EXPECT_EQ(cooked_line(), c.broke_the_key_off && !may_hand_back_input() ? "" : c.line);
}

const CookedCase kCookedCases[] = {
    {"EnterEndsTheLine", "a\r", 'a', "\n"},
    {"LinesPastedBehindTheKey", "als\rpwd\r", 'a', "ls\npwd\n"},
    {"BackspaceStays", "axy\x08z\r", 'a', "xy\x08z\n"},
    {"EnterThatBrokeASequenceOff", "\x1b[1\r", 0, "\n", true},
    // Dropped: it would come behind the line.
    {"EnterThatBrokeASequenceOffThenALine", "\x1b[1\rls\r", 0, "ls\n"},
};

INSTANTIATE_TEST_SUITE_P(Lines, CookedReadAfterTheKey, ::testing::ValuesIn(kCookedCases), ByName());

// Where the system's rules let nothing go back (here: the terminal is not
// the program's controlling terminal), the keys behind the key stay queued
// as they came, and nothing is echoed; a byte that broke a key off is
// dropped.
class NothingHandedBack : public AnykeyOnTerminal, public ::testing::WithParamInterface<KeyCase> {
 protected:
  void read_the_key_on_another_terminal(bool unprivileged) {
    open();
    Launch launch;
    launch.controlling_terminal = false;
    launch.unprivileged = unprivileged;
    launch.output = Stream::kFile;
    start(launch);
    ASSERT_TRUE(wait_until([&] { return is_raw_input(settings()); }));
    const VTermPos before = cursor();
    press(GetParam().bytes);
    EXPECT_EQ(ending(), exited(GetParam().code));
    EXPECT_EQ(settings_difference(baseline_, settings()), "");
    EXPECT_EQ(row_text(before.row), marker(before.row)) << "something was echoed";
    EXPECT_EQ(cursor().col, before.col) << "something was echoed";
    EXPECT_EQ(unread_input(), left_behind(GetParam(), false));
  }
};

TEST_P(NothingHandedBack, ReadsNoMoreThanTheKey) { read_the_key_on_another_terminal(true); }

// The kernels would let root put bytes into any terminal; the program keeps
// to the rule that holds for everyone.
TEST_P(NothingHandedBack, ReadsNoMoreThanTheKeyAsRootToo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  read_the_key_on_another_terminal(false);
}

const KeyCase kNotHandedBackCases[] = {
    {"TwoLetters", "ab", 97, "b"},
    {"CursorUpThenLetters", "\x1b[Aqr", 0, "qr"},
    {"EnterBehindAKey", "a\r", 97, "\n"},
    {"CsiBrokenByEnter", "\x1b[1\r", 0, "\n", true},
    {"BrokenUtf8ThenLetters", "\xc3qr", 195, "r"},
    // Skipped no further than what is skipped can be known to hold.
    {"PasteThenLetters", "\x1b[200~echo\x1b[20\x1b[201~ab", 97, "b"},
    {"MouseReportsThenLetters", "\x1b[<0;10;5M\x1b[<0;10;5mab", 97, "b"},
};

INSTANTIATE_TEST_SUITE_P(Keys, NothingHandedBack, ::testing::ValuesIn(kNotHandedBackCases),
                         ByName());

// A program the harness cannot start, above all one that nobody cannot
// reach (a build tree in a private folder), is reported as that, at once,
// not as a key that is never read.
struct UnstartableCase {
  const char *name;
  bool unprivileged;  // run as nobody, which needs root
  bool missing;       // no such file; else a copy of anykey in a folder
                      // closed to all but its owner
  const char *error;  // why it did not start, after the step and the path
};

class Unstartable : public ::testing::TestWithParam<UnstartableCase> {};

TEST_P(Unstartable, SaysWhyAtOnce) {
  if (GetParam().unprivileged && geteuid() != 0) GTEST_SKIP() << "needs root";
  harness::ProgramCopy copy(kAnykeyFile);
  ASSERT_EQ(copy.error(), "");
  const std::string folder = copy.path().substr(0, copy.path().rfind('/'));
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  const std::string program = GetParam().missing ? folder + "/missing" : copy.path();

  harness::PtySession session;
  ASSERT_TRUE(session.open(25, 80));
  Launch launch;
  launch.command = {program};
  launch.unprivileged = GetParam().unprivileged;
  ASSERT_EQ(session.start(launch), "");
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!session.poll_started() && std::chrono::steady_clock::now() < deadline) {
    session.wait_for_news(kPollSliceMs);
  }
  EXPECT_EQ(session.start_failure(), std::string("starting ") + program +
                                         (GetParam().unprivileged ? " as nobody: " : ": ") +
                                         GetParam().error);
}

const UnstartableCase kUnstartableCases[] = {
    {"OutOfNobodysReach", true, false, "Permission denied"},
    {"Missing", false, true, "No such file or directory"},
};

INSTANTIATE_TEST_SUITE_P(Keys, Unstartable, ::testing::ValuesIn(kUnstartableCases), ByName());

TEST_F(AnykeyOnTerminal, ArgumentsAndEnvironmentAreIgnored) {
  open();
  Launch launch;
  launch.arguments = {"--help", "-n", "x"};
  launch.environment = {{"TERM=dumb", "NO_COLOR=1", "LANG=C"}};
  start(launch);
  ASSERT_TRUE(wait_for_key_read());
  press("a");
  EXPECT_EQ(ending(), exited('a'));
  expect_prompt_at(5);
  expect_terminal_restored();
}

}  // namespace
}  // namespace e2e
