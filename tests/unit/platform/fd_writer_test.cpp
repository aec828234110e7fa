#include "platform/fd_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/scratch.h"

TEST(FdWriter, SmallAndLargeWritesLandInOrderThroughTheOneDescriptor) {
  ScratchDir dir;
  const std::string path = dir / "f";
  FdWriter out;
  EXPECT_FALSE(out.is_open());
  EXPECT_TRUE(out.fail()) << "nothing open yet";
  out.open(Fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)));
  ASSERT_TRUE(out.is_open());
  const std::string large(10000, 'L');
  out << "version " << 117506048 << '\n';
  out.write(large.data(), static_cast<std::streamsize>(large.size()));
  out << "tail";
  EXPECT_TRUE(out.close());
  EXPECT_EQ(out.written(), 18 + large.size() + 4);
  EXPECT_EQ(readFile(path), "version 117506048\n" + large + "tail");
  EXPECT_FALSE(out.close()) << "closed already";
}

TEST(FdWriter, AFailureIsStickyAndCloseReportsIt) {
  ScratchDir dir;
  writeFile(dir / "f", "");
  FdWriter out;
  // A descriptor that cannot be written: the failure shows at the first
  // write that reaches it (a large one), and close still reports it.
  out.open(Fd(open((dir / "f").c_str(), O_RDONLY)));
  out.write(std::string(8192, 'x').data(), 8192);
  EXPECT_TRUE(out.bad());
  out << "more";
  EXPECT_EQ(out.error(), EBADF);
  errno = 0;
  EXPECT_FALSE(out.close());
  EXPECT_EQ(errno, EBADF);

  // A file that could not be made leaves the stream failed with its errno.
  errno = ENOSPC;
  out.open(Fd());
  EXPECT_FALSE(out.is_open());
  EXPECT_TRUE(out.fail());
  EXPECT_EQ(out.error(), ENOSPC);
}

TEST(FdWriter, AFullFileSystemIsReportedAtClose) {
  ScratchDir dir;
  TmpfsMount small(dir / "m", "16k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  FdWriter out;
  out.open(Fd(open((dir / "m/f").c_str(), O_WRONLY | O_CREAT, 0600)));
  for (int i = 0; i < 10000; ++i) out << "0123456789";
  errno = 0;
  EXPECT_FALSE(out.close());
  EXPECT_EQ(errno, ENOSPC);
}
