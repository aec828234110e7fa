#include "model/packed_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace {

std::string contents(const PackedMap& map) {
  std::string text;
  for (const PackedMap::Entry& entry : map) text += entry.key + "=" + entry.value + ";";
  return text;
}

std::string contents(const std::map<std::string, std::string>& map) {
  std::string text;
  for (const auto& [key, value] : map) text += key + "=" + value + ";";
  return text;
}

}  // namespace

// Random changes in every order a run makes them (appends in path order,
// inserts and replacements in the middle, erasures, keys that prefix each
// other, a few very long ones), checked against a std::map after each step
// that crosses a block boundary.
TEST(PackedMap, BehavesLikeASortedMap) {
  std::mt19937 random(18);
  for (int pass = 0; pass < 2; ++pass) {
    PackedMap packed;  // (the keys-only form is PathSet's, below)
    std::map<std::string, std::string> plain;
    for (int step = 0; step < 4000; ++step) {
      const int folder = static_cast<int>(random() % 40);
      std::string key = "/flash/data/d" + std::to_string(folder);
      if (random() % 4 != 0) key += "/f" + std::to_string(pass == 0 ? step : random() % 3000);
      if (random() % 200 == 0) key += std::string(3000, 'n');
      std::string value;
      if (random() % 3 != 0) value = "\x01/flash/.installer/staged/tmp" + std::to_string(random() % 100000);
      switch (random() % 8) {
        case 0:
        case 1: {
          const bool erased = plain.erase(key) != 0;
          EXPECT_EQ(packed.erase(key), erased) << key;
          break;
        }
        case 2: {
          const bool added = plain.emplace(key, value).second;
          EXPECT_EQ(packed.add(key, value), added) << key;
          break;
        }
        default: {
          const bool added = plain.count(key) == 0;
          plain[key] = value;
          EXPECT_EQ(packed.put(key, value), added) << key;
        }
      }
      ASSERT_EQ(packed.size(), plain.size());
      if (step % 500 == 0) {
        ASSERT_EQ(contents(packed), contents(plain)) << step;
      }
    }
    ASSERT_EQ(contents(packed), contents(plain));
    for (const auto& probe : {std::string(), std::string("/flash/data/d1"), std::string("/flash/data/d17/f"),
                              std::string("/flash/data/d39/f9"), std::string("/zzz")}) {
      auto expected = plain.lower_bound(probe);
      auto got = packed.lowerBound(probe);
      if (expected == plain.end()) {
        EXPECT_TRUE(got == packed.end()) << probe;
      } else {
        ASSERT_FALSE(got == packed.end()) << probe;
        EXPECT_EQ(got->key, expected->first) << probe;
        EXPECT_EQ(got->value, expected->second) << probe;
      }
    }
    for (const auto& [key, value] : plain) {
      auto found = packed.find(key);
      ASSERT_FALSE(found == packed.end()) << key;
      EXPECT_EQ(found->value, value);
    }
    EXPECT_TRUE(packed.find("/flash/data/d1/missing") == packed.end());
  }
}

// What a package of 20,000 files costs: a few bytes a path, where a std::set
// of strings takes more than a hundred.
TEST(PackedMap, SortedPathsTakeAFewBytesEach) {
  PathSet paths;
  PackedMap staged;
  for (int i = 0; i < 20000; ++i) {
    char name[64];
    snprintf(name, sizeof name, "/flash/usr/share/corvidax/d%03d/file-%05d.conf", i / 200, i);
    EXPECT_TRUE(paths.insert(name));
    snprintf(name + 40, 24, "%05d", i);
    (void)staged.put(name, std::string("\x01/flash/.installer/staged/tmp0") + std::to_string(4000 + i));
  }
  EXPECT_FALSE(paths.insert("/flash/usr/share/corvidax/d000/file-00000.conf"));
  EXPECT_EQ(paths.size(), 20000u);
  EXPECT_EQ(*paths.begin(), "/flash/usr/share/corvidax/d000/file-00000.conf");
  PackedMap plain(false);
  for (const std::string& path : paths) (void)plain.add(path, {});
  EXPECT_LT(plain.dataBytes(), 20000u * 10);
  EXPECT_LT(staged.dataBytes(), 20000u * 16);
}
