/*
 * Checks the console output functions by capturing stdout around each call and comparing the exact
 * bytes, along with the PackageSet's messageLog and progressLine. The tests fix the message
 * prefixes, quiet mode suppressing both printing and logging, the 255-character cut, and the
 * cursor hide and show escapes around each progress redraw. They also cover the padding that
 * erases a shorter earlier line, the install bar's width and fill, and the errno-dependent write
 * failure texts.
 */
#include "cli/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "db/package.h"

namespace {

// Returns what action printed to stdout instead of letting it reach the terminal.
std::string captured(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

// Seventy-nine spaces: the blank the console writes over the progress line before printing a
// warning.
const std::string kBlank79(79, ' ');

}  // namespace

TEST(Console, MessagesCarryTheirPrefixesAndAreLogged) {
  PackageSet set;
  std::string out = captured([&] {
    info(set, "installed %s", "a-1.0");
    warning(set, "careful %d", 3);
    error(set, "bad %s", "thing");
  });
  EXPECT_EQ(out, "installed a-1.0\nWARNING: careful 3\nERROR: bad thing\n");
  EXPECT_EQ(set.messageLog,
            (std::vector<std::string>{"installed a-1.0", "WARNING: careful 3", "ERROR: bad thing"}));
}

TEST(Console, QuietModePrintsAndLogsNothing) {
  PackageSet set;
  set.quiet = true;
  Package package("p");
  std::string out = captured([&] {
    info(set, "x");
    warning(set, "y");
    error(set, "z");
    setProgress(set, "working");
    showInstallProgress(set, package, 1, 2);
  });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(set.messageLog.empty());
  EXPECT_EQ(set.progressLine, "");
}

TEST(Console, MessageIsCutAt255Characters) {
  PackageSet set;
  std::string longText(400, 'a');
  std::string out = captured([&] { warning(set, "%s", longText.c_str()); });
  EXPECT_EQ(out, "WARNING: " + std::string(255, 'a') + "\n");
}

TEST(Console, ProgressLineIsPaddedAndNotRedrawnWhenUnchanged) {
  PackageSet set;
  std::string out = captured([&] {
    setProgress(set, "abcdef");
    setProgress(set, "abcdef");
    setProgress(set, "xy");
    setProgress(set, "");
  });
  // The repeated "abcdef" prints nothing. "xy" is padded with 4 spaces to cover the old 6
  // characters, and "" writes 2 spaces to cover "xy".
  EXPECT_EQ(out,
            "\033[?25l\rabcdef\r\033[?25h"
            "\033[?25l\rxy    \r\033[?25h"
            "\033[?25l\r  \r\033[?25h");
}

TEST(Console, WarningRedrawsTheProgressLineErrorRemovesIt) {
  PackageSet set;
  std::string out = captured([&] {
    setProgress(set, "busy");
    warning(set, "w");
    error(set, "e");
  });
  // The warning blanks the line, prints its message and redraws "busy" without the cursor escapes.
  // The error clears the 4-character line first and leaves progressLine empty.
  EXPECT_EQ(out,
            "\033[?25l\rbusy\r\033[?25h"
            "\r" + kBlank79 + "\r" "WARNING: w\n" "busy"
            "\033[?25l\r    \r\033[?25h"
            "ERROR: e\n");
  EXPECT_EQ(set.progressLine, "");
}

TEST(Console, InstallProgressBar) {
  struct Case {
    uint64_t position, total;
    bool disabled;
    std::string expected;
  };
  const std::string label = "installing pkg-1.2 [";  // 20 characters: W = 56
  const std::string disabledLabel = "installing  (disabled) pkg-1.2 [";
  // With 56 cells, 50/100 fills 56*50/100 = 28. A position of 300/100 is clamped to full, and a
  // total of 0 draws an empty bar. Each line is 77 characters: 20 + 56 + 1, or for the disabled
  // label 32 + 44 + 1.
  Case cases[] = {
      {0, 100, false, label + std::string(56, ' ') + "]"},
      {100, 100, false, label + std::string(56, '#') + "]"},
      {50, 100, false, label + std::string(28, '#') + std::string(28, ' ') + "]"},
      {300, 100, false, label + std::string(56, '#') + "]"},  // past the end: full
      {5, 0, false, label + std::string(56, ' ') + "]"},      // wrapped length: empty bar
      {0, 100, true, disabledLabel + std::string(76 - disabledLabel.size(), ' ') + "]"},
  };
  for (const Case& c : cases) {
    PackageSet set;
    Package package("pkg");
    package.version = 0x01026600;
    package.disabled = c.disabled;
    captured([&] { showInstallProgress(set, package, c.position, c.total); });
    EXPECT_EQ(set.progressLine, c.expected) << c.position << "/" << c.total;
    EXPECT_EQ(set.progressLine.size(), 77u);
  }
}

TEST(Console, LongLabelDrawsAnEmptyBarInsteadOfOverflowing) {
  PackageSet set;
  // An 80-character name leaves no room for cells, so the bar is empty and the line runs past 77
  // characters instead of being cut.
  Package package(std::string(80, 'n'));
  captured([&] { showInstallProgress(set, package, 10, 20); });
  EXPECT_EQ(set.progressLine, "installing " + std::string(80, 'n') + "-0.0 []");
}

// ENOSPC and EIO have fixed texts, and other codes give the strerror text after the path. A bundle
// member is reported under its bundle's name and version.
TEST(Console, WriteFailureMessagesFollowErrno) {
  Package member("member");
  member.version = 0x01006600;
  member.bundle = {"bundle", 0x06306600, 0x06306600, 0};
  Package plain("plain");
  struct Case {
    int code;
    const Package* package;
    std::string expected;
  } cases[] = {
      {ENOSPC, &member, "ERROR: installation of bundle-6.48 failed: disk is too small\n"},
      {EIO, &plain, "ERROR: installation of plain-0.0 failed: disk error\n"},
      {ENOENT, &plain,
       "ERROR: installation of plain-0.0 failed: could not create /flash/x: No such file or "
       "directory\n"},
  };
  for (const Case& c : cases) {
    PackageSet set;
    std::string out = captured([&] {
      errno = c.code;
      reportWriteFailure(set, *c.package, "/flash/x");
    });
    EXPECT_EQ(out, c.expected);
  }
  PackageSet set;
  EXPECT_EQ(captured([&] { reportBrokenPackage(set, member); }),
            "ERROR: installation of bundle-6.48 failed: broken package\n");
}

// The first tick prints only the spinner character, since there is nothing yet to erase.
TEST(Console, SpinnerStartsWithoutBackspace) {
  std::string out = captured([] { spinnerTick(); });
  EXPECT_EQ(out, "|");
}
