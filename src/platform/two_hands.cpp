#include "platform/two_hands.h"

#include <pthread.h>

namespace {

// The parts make system calls on names and handles: a small stack is plenty,
// and keeps the helper from adding to the run's memory.
constexpr size_t kHelperStack = 128 * 1024;

struct Job {
  void (*part)(void*, unsigned);
  void* context;
};

void* helperMain(void* arg) {
  const Job* job = static_cast<const Job*>(arg);
  job->part(job->context, 0);
  return nullptr;
}

}  // namespace

void runInTwo(void (*part)(void* context, unsigned half), void* context) {
  Job job{part, context};
  pthread_attr_t attributes;
  pthread_t helper;
  bool started = false;
  if (pthread_attr_init(&attributes) == 0) {
    pthread_attr_setstacksize(&attributes, kHelperStack);
    started = pthread_create(&helper, &attributes, helperMain, &job) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!started) part(context, 0);
  part(context, 1);
  if (started) pthread_join(helper, nullptr);
}
