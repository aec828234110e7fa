/*
 * Checks OrderedList against a plain vector under six insertion patterns, several of which keep
 * inserting at the same spot. Each value is its insertion number k, and inserted keeps every
 * returned iterator so later insertions can go after it. At each check, labels must rise strictly
 * along the nodes and the node positions must match the vector's order.
 */
#include "resolve/ordered_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace {

// Where the k-th insertion goes: -1 for the front, else after the element
// inserted as number at (< k).
using Pattern = std::function<int(size_t k, std::mt19937& random)>;

TEST(OrderedList, LabelsGrowAlongTheListWhereverInsertionsPileUp) {
  struct Case {
    const char* what;
    Pattern where;
  } cases[] = {
      {"always at the front", [](size_t, std::mt19937&) { return -1; }},
      {"always after the first", [](size_t k, std::mt19937&) { return k == 0 ? -1 : 0; }},
      {"always at the end", [](size_t k, std::mt19937&) { return static_cast<int>(k) - 1; }},
      {"after one of a few early ones",
       [](size_t k, std::mt19937& r) { return k == 0 ? -1 : static_cast<int>(r() % std::min<size_t>(k, 5)); }},
      {"after the latest of the last few",
       [](size_t k, std::mt19937& r) { return k < 3 ? -1 : static_cast<int>(k - 1 - r() % 3); }},
      {"anywhere", [](size_t k, std::mt19937& r) { return static_cast<int>(r() % (k + 1)) - 1; }},
  };
  const size_t n = 4000;
  for (const Case& c : cases) {
    std::mt19937 random(99);
    OrderedList list;
    std::vector<OrderedList::Iterator> inserted;
    std::vector<size_t> expected;  // the same insertions on a plain vector
    for (size_t k = 0; k < n; ++k) {
      int at = c.where(k, random);
      if (at < 0) {
        inserted.push_back(list.insertFront(k));
        expected.insert(expected.begin(), k);
      } else {
        inserted.push_back(list.insertAfter(inserted[static_cast<size_t>(at)], k));
        // The vector holds insertion numbers, so the element equal to at is found and k goes right
        // after it.
        expected.insert(std::find(expected.begin(), expected.end(), static_cast<size_t>(at)) + 1, k);
      }
      // Checks run after insertion 0, then every 97th insertion, then after the last one (k =
      // 3999).
      if (k % 97 != 0 && k + 1 != n) continue;
      std::vector<size_t> order;
      // Starting at 0 also requires the first label to be above 0.
      uint64_t previous = 0;
      for (const OrderedList::Node& node : list.nodes()) {
        ASSERT_GT(node.label, previous) << c.what << ", after insertion " << k;
        previous = node.label;
        order.push_back(node.position);
      }
      ASSERT_EQ(order, expected) << c.what << ", after insertion " << k;
    }
  }
}

}  // namespace
