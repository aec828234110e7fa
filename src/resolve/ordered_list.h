// A list whose elements carry labels that grow along it, so that which of
// several elements comes last is decided without walking the list. The
// ordering pass of selectAndOrder builds its result in one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

class OrderedList {
 public:
  struct Node {
    size_t position;  // the caller's value
    uint64_t label;   // grows along the list; changes when room is made
  };
  using Iterator = std::list<Node>::iterator;

  Iterator insertFront(size_t position) { return insertBefore(nodes_.begin(), position); }
  Iterator insertAfter(Iterator at, size_t position) { return insertBefore(std::next(at), position); }
  const std::list<Node>& nodes() const { return nodes_; }

 private:
  Iterator insertBefore(Iterator next, size_t position);
  void spreadAround(Iterator next);
  uint64_t labelBefore(Iterator next) const;
  uint64_t labelOf(Iterator next) const;

  std::list<Node> nodes_;
};
