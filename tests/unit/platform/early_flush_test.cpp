// The background flushes: they happen when asked, one at a time, and a child
// made by fork while one is under way can flush without waiting for it.
#include "platform/early_flush.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/fd.h"
#include "support/measured_run.h"
#include "support/scratch.h"

namespace {

// Asks for flushes until one more than count has been made; waits at most a
// minute (only a hung flush takes that long).
bool flushesBeyond(int fd, unsigned count) {
  for (int i = 0; i < 6000 && backgroundFlushesDone() <= count; ++i) {
    flushInBackground(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return backgroundFlushesDone() > count;
}

}  // namespace

TEST(EarlyFlush, FlushesWhenAskedAgainAndAgain) {
  ScratchDir dir;
  Fd folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(flushesBeyond(folder.get(), backgroundFlushesDone()));
  EXPECT_TRUE(flushesBeyond(folder.get(), backgroundFlushesDone()));
}

TEST(EarlyFlush, AChildMadeByForkDuringAFlushCanFlush) {
  // Under the sanitizers, a child forked while the parent's flush thread
  // starts can find the runtime's own locks held: its flush never runs. Under
  // qemu-user, a thread made in a child forked from a process with threads
  // stops the emulator itself.
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime is not fork-safe while a thread starts";
  if (underEmulator()) GTEST_SKIP() << "qemu-user cannot start a thread in such a child";
  ScratchDir dir;
  Fd folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  flushInBackground(folder.get());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(flushesBeyond(folder.get(), backgroundFlushesDone()) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
