#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

#include "platform/file_stream.h"

#include "support/scratch.h"

TEST(Files, ParentDirAndMakeDirs) {
  struct Case {
    const char* path;
    const char* parent;
  } cases[] = {{"/a/b/", "/a"}, {"/a/b", "/a"}, {"/a", "/"}, {"name", "."}, {"/", "/"}};
  for (const Case& c : cases) EXPECT_EQ(parentDir(c.path), c.parent) << c.path;

  ScratchDir dir;
  makeDirs(dir / "x/y/z");
  struct stat st;
  ASSERT_EQ(stat((dir / "x/y/z").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// What openFile opens, by what stands at the path: never a link, never a
// FIFO (and never blocking on one), a directory or device only when asked.
TEST(Files, OpenFileOpensOnlyWhatIsAccepted) {
  ScratchDir dir;
  writeFile(dir / "file", "contents");
  ASSERT_EQ(mkdir((dir / "dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  struct Case {
    std::string path;
    bool regular, regularOrDirectory, device;
  } cases[] = {
      {dir / "file", true, true, false},      {dir / "dir", false, true, false},
      {dir / "fifo", false, false, false},    {dir / "link", false, false, false},
      {dir / "missing", false, false, false}, {"/dev/null", false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<bool>(openFile(c.path, O_RDONLY)), c.regular) << c.path;
    EXPECT_EQ(static_cast<bool>(openFile(c.path, O_RDONLY, FileAccept::RegularOrDirectory)),
              c.regularOrDirectory)
        << c.path;
    EXPECT_EQ(static_cast<bool>(openFile(c.path, O_RDONLY, FileAccept::CharacterDevice)), c.device)
        << c.path;
  }
  // Writing: a FIFO without a reader, and a link, are refused too.
  EXPECT_FALSE(openFile(dir / "fifo", O_WRONLY));
  EXPECT_FALSE(openFile(dir / "link", O_WRONLY | O_TRUNC));
  EXPECT_EQ(readFile(dir / "file"), "contents");
  Fd created = openFile(dir / "new", O_WRONLY | O_CREAT);
  EXPECT_TRUE(created);
  // The descriptor blocks as usual once the kind is known.
  EXPECT_EQ(fcntl(created.get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(Files, FileReaderReadsItsDescriptorWhateverBecomesOfThePath) {
  ScratchDir dir;
  std::string contents;
  for (int i = 0; i < 6000; ++i) contents += std::to_string(i) + ",";
  writeFile(dir / "f", contents);
  FileReader in;
  ASSERT_TRUE(in.open(dir / "f"));
  ASSERT_EQ(rename((dir / "f").c_str(), (dir / "g").c_str()), 0);
  writeFile(dir / "f", "another file");
  std::string head(5, '\0');
  in.read(head.data(), 5);
  EXPECT_EQ(head, contents.substr(0, 5));
  in.seekg(10000);
  // Large reads bypass the buffer, small ones come from it, peeks and
  // put-backs work on either.
  std::string big(8000, '\0');
  in.read(big.data(), 8000);
  EXPECT_TRUE(big == contents.substr(10000, 8000));
  EXPECT_EQ(in.peek(), contents[18000]);
  in.unget();
  EXPECT_EQ(in.get(), contents[17999]);
  in.seekg(-3, std::ios::cur);
  EXPECT_EQ(in.tellg(), 17997);
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(rest == contents.substr(17997));
  EXPECT_FALSE(FileReader().open(dir / "missing"));
}
