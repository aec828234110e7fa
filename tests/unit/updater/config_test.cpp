#include "updater/config.h"

#include <gtest/gtest.h>

#include "updater/index_fetch.h"

namespace {

TEST(UpdaterConfig, ReadsRepositoriesCertificatesAndTimeout) {
  UpdaterConfig config;
  std::string error;
  ASSERT_TRUE(parseUpdaterConfig("# fleet\n\n  repository   https://a.example/corvidax/  \r\n"
                                 "repository http://b.example/x/\nca-file /flash/etc/ca.pem\ntimeout 9\n"
                                 "min-rate 512\n",
                                 config, &error))
      << error;
  EXPECT_EQ(config.repositories, (std::vector<std::string>{"https://a.example/corvidax/", "http://b.example/x/"}));
  EXPECT_EQ(config.caFile, "/flash/etc/ca.pem");
  EXPECT_EQ(config.timeoutSeconds, 9u);
  EXPECT_EQ(config.minRate, 512u);
  UpdaterConfig off;
  ASSERT_TRUE(parseUpdaterConfig("min-rate 0\n", off, &error));
  EXPECT_EQ(off.minRate, 0u);
  EXPECT_EQ(UpdaterConfig().minRate, 1024u);

  struct Case {
    const char* text;
    const char* error;
  };
  for (Case c : {Case{"repository\n", "line 1: repository needs a value"},
                 Case{"\nmirror x\n", "line 2: unknown setting mirror"},
                 Case{"timeout 0\n", "line 1: timeout takes 1 to 3600 seconds"},
                 Case{"timeout 3601\n", "line 1: timeout takes 1 to 3600 seconds"},
                 Case{"timeout 1s\n", "line 1: timeout takes 1 to 3600 seconds"},
                 Case{"min-rate -1\n", "line 1: min-rate takes 0 to 4294967295 bytes a second"},
                 Case{"min-rate 4294967296\n", "line 1: min-rate takes 0 to 4294967295 bytes a second"},
                 Case{"min-rate 1k\n", "line 1: min-rate takes 0 to 4294967295 bytes a second"}}) {
    UpdaterConfig other;
    EXPECT_FALSE(parseUpdaterConfig(c.text, other, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

TEST(UpdaterConfig, KeptStateKeepsOnlySafeValidators) {
  KeptState state = parseKeptState(
      "repository http://a/x/\netag \"5f-1a\"\nlast-modified Tue, 14 Nov 2023 22:13:20 GMT\nserial 42\n");
  EXPECT_EQ(keptStateText(state),
            "repository http://a/x/\netag \"5f-1a\"\nlast-modified Tue, 14 Nov 2023 22:13:20 GMT\nserial 42\n");
  // A value that would add a header line, and a serial out of range, are dropped.
  KeptState hostile = parseKeptState("etag a\rX-Evil: 1\nserial 4294967296\nserial x\n");
  EXPECT_EQ(hostile.etag, "");
  EXPECT_FALSE(hostile.haveSerial);
}

}  // namespace
