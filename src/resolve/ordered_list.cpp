#include "resolve/ordered_list.h"

namespace {

constexpr int kLabelBits = 62;
// Labels lie strictly between 0 (before the first element) and kEnd (after
// the last).
constexpr uint64_t kEnd = uint64_t{1} << kLabelBits;

}  // namespace

uint64_t OrderedList::labelBefore(Iterator next) const {
  return next == nodes_.begin() ? 0 : std::prev(next)->label;
}

uint64_t OrderedList::labelOf(Iterator next) const { return next == nodes_.end() ? kEnd : next->label; }

OrderedList::Iterator OrderedList::insertBefore(Iterator next, size_t position) {
  if (labelOf(next) - labelBefore(next) < 2) spreadAround(next);
  uint64_t low = labelBefore(next);
  uint64_t high = labelOf(next);
  return nodes_.insert(next, Node{position, low + (high - low) / 2});
}

// Makes room in the gap before next. The smallest aligned label range around
// the gap that is sparse enough (fewer than 1.5^i elements in a range of 2^i
// labels) gets its elements spread evenly. Insertions that keep landing in
// one place (at the front, or after one element) so cost O(log n) amortised,
// where relabelling the whole list each time a gap runs out would cost O(n)
// every few dozen insertions.
void OrderedList::spreadAround(Iterator next) {
  const uint64_t anchor = labelBefore(next);
  Iterator first = next;  // [first, last): the elements inside the range
  Iterator last = next;
  uint64_t count = 0;
  double capacity = 1;
  for (int bits = 1; bits <= kLabelBits; ++bits) {
    capacity *= 1.5;
    uint64_t low = anchor >> bits << bits;
    uint64_t high = low + (uint64_t{1} << bits);
    while (first != nodes_.begin() && std::prev(first)->label >= low) {
      --first;
      ++count;
    }
    while (last != nodes_.end() && last->label < high) {
      ++last;
      ++count;
    }
    // count + 1: the element about to come in. A step of at least 2 leaves a
    // free label in every gap of the range and at its ends.
    uint64_t step = (high - low) / (count + 2);
    if ((static_cast<double>(count + 1) <= capacity && step >= 2) || bits == kLabelBits) {
      uint64_t label = low;
      for (Iterator it = first; it != last; ++it) it->label = label += step;
      return;
    }
  }
}
