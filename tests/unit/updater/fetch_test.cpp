#include "updater/fetch.h"

#include <gtest/gtest.h>

#include "updater/transfer_watch.h"

namespace {

TEST(UpdaterFetch, ShownUrlHidesCredentials) {
  struct Case {
    const char* url;
    const char* shown;
  };
  for (Case c : {Case{"http://corvid:s3cret@updates.example/x/", "http://***@updates.example/x/"},
                 Case{"https://corvid@updates.example:8443/x/INDEX", "https://***@updates.example:8443/x/INDEX"},
                 Case{"http://corvid:s3cret@updates.example", "http://***@updates.example"},
                 Case{"http://a:b@c@updates.example/?q=1", "http://***@updates.example/?q=1"},
                 Case{"http://updates.example/x/", "http://updates.example/x/"},
                 Case{"http://updates.example/mail@corvid/", "http://updates.example/mail@corvid/"},
                 Case{"http://updates.example?to=a@b", "http://updates.example?to=a@b"},
                 Case{"ftp://corvid:s3cret@updates.example/", "ftp://***@updates.example/"},
                 Case{"corvid:s3cret@updates.example/x/", "***@updates.example/x/"},
                 Case{"not a URL", "not a URL"}}) {
    EXPECT_EQ(shownUrl(c.url), c.shown) << c.url;
  }
}

// A transfer watched with a timeout of 2 seconds and at least 1024 bytes a
// second: the times (milliseconds from the start) at which bytes come, and
// the first check that ends it.
TEST(UpdaterFetch, TransferWatchEndsStallsAndDripsOnTime) {
  using Verdict = TransferWatch::Verdict;
  struct Arrival {
    uint64_t ms;
    uint64_t bytes;
  };
  struct Case {
    const char* what;
    uint32_t minRate;
    std::vector<Arrival> arrivals;
    uint64_t endsAt;  // the first multiple of 100 ms at which a check ends it; 0: never within 20 s
    Verdict verdict;
  };
  std::vector<Arrival> drip, steady, fastThenSlow;
  for (uint64_t ms = 0; ms < 20000; ms += 500) drip.push_back({ms, 1});
  for (uint64_t ms = 0; ms < 20000; ms += 100) steady.push_back({ms, 110});
  fastThenSlow.push_back({0, 100000});
  for (uint64_t ms = 100; ms < 20000; ms += 100) fastThenSlow.push_back({ms, 10});
  const Case cases[] = {
      {"nothing at all", 1024, {}, 2000, Verdict::Stalled},
      {"a burst, then nothing", 1024, {{50, 1 << 20}}, 2100, Verdict::Stalled},
      {"a drip of 2 bytes a second", 1024, drip, 2000, Verdict::TooSlow},
      {"the same drip without a minimum", 0, drip, 0, Verdict::Going},
      {"1100 bytes a second", 1024, steady, 0, Verdict::Going},
      {"a burst, then 100 bytes a second", 1024, fastThenSlow, 2100, Verdict::TooSlow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t start = 1000000;  // a monotonic clock starts anywhere
    TransferWatch watch(2, c.minRate, start);
    size_t next = 0;
    uint64_t endedAt = 0;
    Verdict verdict = Verdict::Going;
    for (uint64_t ms = 0; ms <= 20000 && endedAt == 0; ms += 10) {
      while (next < c.arrivals.size() && c.arrivals[next].ms == ms) watch.received(c.arrivals[next++].bytes, start + ms);
      if (ms % 100 == 0 && (verdict = watch.check(start + ms)) != Verdict::Going) endedAt = ms;
    }
    EXPECT_EQ(endedAt, c.endsAt);
    EXPECT_EQ(verdict, c.verdict);
  }
}

}  // namespace
