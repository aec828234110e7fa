#include "platform/early_flush.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

// A flush needs a few frames: a small stack keeps the helper from adding to
// the run's memory.
constexpr size_t kHelperStack = 64 * 1024;

std::atomic<bool> busy{false};
std::atomic<unsigned> done{0};
bool childHandlerSet = false;

void noFlushInChild() {
  // A flush under way in the parent has no thread in the child.
  busy = false;
}

void* flushMain(void* arg) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  (void)syncfs(fd);
  close(fd);
  ++done;
  busy = false;
  return nullptr;
}

}  // namespace

void flushInBackground(int fd) {
  if (!childHandlerSet) {
    pthread_atfork(nullptr, nullptr, noFlushInChild);
    childHandlerSet = true;
  }
  // One flush at a time: the one under way takes what is dirty when it
  // starts, and the next request comes soon enough.
  if (busy.exchange(true)) return;
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  pthread_attr_t attributes;
  bool started = false;
  if (copy >= 0 && pthread_attr_init(&attributes) == 0) {
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kHelperStack);
    pthread_t thread;
    started = pthread_create(&thread, &attributes, flushMain,
                             reinterpret_cast<void*>(static_cast<intptr_t>(copy))) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!started) {
    if (copy >= 0) close(copy);
    busy = false;
  }
}

unsigned backgroundFlushesDone() { return done; }
