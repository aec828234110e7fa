#include "ui/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "model/package.h"

namespace {

std::string captured(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

const std::string kBlank79(79, ' ');

}  // namespace

TEST(Console, MessagesCarryTheirPrefixesAndAreLogged) {
  Console console;
  std::string out = captured([&] {
    info(console, "installed %s", "a-1.0");
    warning(console, "careful %d", 3);
    error(console, "bad %s", "thing");
  });
  EXPECT_EQ(out, "installed a-1.0\nWARNING: careful 3\nERROR: bad thing\n");
  EXPECT_EQ(console.messageLog,
            (std::vector<std::string>{"installed a-1.0", "WARNING: careful 3", "ERROR: bad thing"}));
}

TEST(Console, QuietModePrintsAndLogsNothing) {
  Console console;
  console.quiet = true;
  Package package("p");
  std::string out = captured([&] {
    info(console, "x");
    warning(console, "y");
    error(console, "z");
    setProgress(console, "working");
    showInstallProgress(console, package, 1, 2);
  });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(console.messageLog.empty());
  EXPECT_EQ(console.progressLine, "");
}

TEST(Console, MessageIsCutAt255Characters) {
  Console console;
  std::string longText(400, 'a');
  std::string out = captured([&] { warning(console, "%s", longText.c_str()); });
  EXPECT_EQ(out, "WARNING: " + std::string(255, 'a') + "\n");
}

TEST(Console, ProgressLineIsPaddedAndNotRedrawnWhenUnchanged) {
  Console console;
  std::string out = captured([&] {
    setProgress(console, "abcdef");
    setProgress(console, "abcdef");
    setProgress(console, "xy");
    setProgress(console, "");
  });
  EXPECT_EQ(out,
            "\033[?25l\rabcdef\r\033[?25h"
            "\033[?25l\rxy    \r\033[?25h"
            "\033[?25l\r  \r\033[?25h");
}

TEST(Console, WarningRedrawsTheProgressLineErrorRemovesIt) {
  Console console;
  std::string out = captured([&] {
    setProgress(console, "busy");
    warning(console, "w");
    error(console, "e");
  });
  EXPECT_EQ(out,
            "\033[?25l\rbusy\r\033[?25h"
            "\r" + kBlank79 + "\r" "WARNING: w\n" "busy"
            "\033[?25l\r    \r\033[?25h"
            "ERROR: e\n");
  EXPECT_EQ(console.progressLine, "");
}

TEST(Console, InstallProgressBar) {
  struct Case {
    uint64_t position, total;
    bool disabled;
    std::string expected;
  };
  const std::string label = "installing pkg-1.2 [";  // 20 characters: W = 56
  const std::string disabledLabel = "installing  (disabled) pkg-1.2 [";
  Case cases[] = {
      {0, 100, false, label + std::string(56, ' ') + "]"},
      {100, 100, false, label + std::string(56, '#') + "]"},
      {50, 100, false, label + std::string(28, '#') + std::string(28, ' ') + "]"},
      {300, 100, false, label + std::string(56, '#') + "]"},  // past the end: full
      {5, 0, false, label + std::string(56, ' ') + "]"},      // wrapped length: empty bar
      {0, 100, true, disabledLabel + std::string(76 - disabledLabel.size(), ' ') + "]"},
  };
  for (const Case& c : cases) {
    Console console;
    Package package("pkg");
    package.version = 0x01026600;
    package.disabled = c.disabled;
    captured([&] { showInstallProgress(console, package, c.position, c.total); });
    EXPECT_EQ(console.progressLine, c.expected) << c.position << "/" << c.total;
    EXPECT_EQ(console.progressLine.size(), 77u);
  }
}

TEST(Console, LongLabelDrawsAnEmptyBarInsteadOfOverflowing) {
  Console console;
  Package package(std::string(80, 'n'));
  captured([&] { showInstallProgress(console, package, 10, 20); });
  EXPECT_EQ(console.progressLine, "installing " + std::string(80, 'n') + "-0.0 []");
}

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
    Console console;
    std::string out = captured([&] {
      errno = c.code;
      reportWriteFailure(console, *c.package, "/flash/x");
    });
    EXPECT_EQ(out, c.expected);
  }
  Console console;
  EXPECT_EQ(captured([&] { reportBrokenPackage(console, member); }),
            "ERROR: installation of bundle-6.48 failed: broken package\n");
}

TEST(Console, SpinnerStartsWithoutBackspace) {
  std::string out = captured([] { spinnerTick(); });
  EXPECT_EQ(out, "|");
}
