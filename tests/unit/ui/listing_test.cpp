#include "ui/listing.h"

#include <gtest/gtest.h>

#include <sstream>

#include "model/package.h"
#include "model/version.h"

namespace {

const std::string kHeader =
    "            Name          Version                Built                                    Note\n" +
    std::string(94, '-') + "\n";

std::string listing(const PackageSet& set) {
  std::ostringstream out;
  printListing(set, out);
  return out.str();
}

}  // namespace

TEST(Listing, EmptySetPrintsHeaderAndRule) {
  PackageSet set;
  EXPECT_EQ(listing(set), kHeader);
  EXPECT_EQ(kHeader.find('\n'), 94u);
}

TEST(Listing, RowsShowStateLettersInLoadOrder) {
  PackageSet set;
  auto add = [&](const char* name, uint32_t version, uint32_t built, bool disabled,
                 const char* bundle, const char* note) {
    auto p = std::make_unique<Package>(name);
    p->version = version;
    p->buildTime = built;
    p->disabled = disabled;
    p->bundle.name = bundle;
    p->note = note;
    set.append(std::move(p));
  };
  add("zeta", makeVersion(6, 45, 'f', 9), 1700000000, false, "", "first loaded, listed first");
  add("member", makeVersion(7, 1, 'b', 3), 0, true, "suite", "");
  add("bundled", makeVersion(7, 1, 'c', 0), 86399, false, "suite", "");
  add("off", 0, 0xFFFFFFFF, true, "", "");
  add("a-name-longer-than-sixteen", 1, 1, false, "",
      "a note that is longer than forty characters, kept whole");
  EXPECT_EQ(listing(set),
            kHeader +
                "            zeta           6.45.9 Nov/14/2023 22:13:20               first loaded, listed first\n"
                "          member XB      7.1beta3 Jan/01/1970 00:00:00                                         \n"
                "         bundled  B         7.1rc Jan/01/1970 23:59:59                                         \n"
                "             off X            0.0 Feb/07/2106 06:28:15                                         \n"
                "a-name-longer-than-sixteen             0.01 Jan/01/1970 00:00:01 a note that is longer than "
                "forty characters, kept whole\n");
}

// A note or name from a package file reaches the operator's terminal: its
// control bytes are written as "\xHH", as in every message; valid UTF-8 stays.
TEST(Listing, ControlBytesOfNamesAndNotesAreEscaped) {
  PackageSet set;
  auto p = std::make_unique<Package>("b\x9b" "1m");
  p->note = "tab\tbell\a\x1b[31mred\x7f caf\xc3\xa9 \xc2\x9b";
  set.append(std::move(p));
  EXPECT_EQ(listing(set),
            kHeader +
                "         b\\x9b1m              0.0 Jan/01/1970 00:00:00 "
                "tab\\x09bell\\x07\\x1b[31mred\\x7f caf\xc3\xa9 \\xc2\\x9b\n");
}
