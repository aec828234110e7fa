// The manifest: every file change of a run, staged as one operation per
// target path and applied at the end (commit, stage/commit.h), dropped
// (discard) or saved as text for a later run. Held compactly (a PackedMap):
// a package of 20,000 files costs a few hundred kilobytes, not megabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "model/packed_map.h"

enum class FileOpKind : uint32_t { Move = 0, MoveStaged = 1, Symlink = 3, Remove = 4 };

struct FileOp {
  FileOpKind kind = FileOpKind::Move;
  std::string source;  // file to move, link contents; empty for a removal
};

// The operations by target path, ordered by byte-wise comparison of the
// paths. Any change invalidates the iterators.
class Manifest {
 public:
  using value_type = std::pair<std::string, FileOp>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Manifest::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    const value_type& operator*() const { return current_; }
    const value_type* operator->() const { return &current_; }
    const_iterator& operator++() {
      ++at_;
      load();
      return *this;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    friend class Manifest;
    const_iterator(PackedMap::Iterator at, PackedMap::Iterator end)
        : at_(std::move(at)), end_(std::move(end)) {
      load();
    }
    void load();

    PackedMap::Iterator at_;
    PackedMap::Iterator end_;
    value_type current_;
  };
  using iterator = const_iterator;

  const_iterator begin() const { return {ops_.begin(), ops_.end()}; }
  const_iterator end() const { return {ops_.end(), ops_.end()}; }
  const_iterator find(const std::string& target) const { return {ops_.find(target), ops_.end()}; }
  // The first operation whose target is not less than target.
  const_iterator lower_bound(const std::string& target) const {
    return {ops_.lowerBound(target), ops_.end()};
  }
  bool contains(const std::string& target) const { return ops_.contains(target); }
  // The operation of target; an empty move when it has none.
  FileOp at(const std::string& target) const {
    auto it = find(target);
    return it == end() ? FileOp{} : it->second;
  }

  // Adds the operation of target unless target has one; true when added.
  bool emplace(const std::string& target, const FileOp& op);
  // Sets the operation of target.
  void set(const std::string& target, const FileOp& op);
  // True when target had an operation.
  bool erase(const std::string& target) { return ops_.erase(target); }

  size_t size() const { return ops_.size(); }
  bool empty() const { return ops_.empty(); }
  void clear() { ops_.clear(); }

 private:
  PackedMap ops_;
};

// Inserts or replaces the operation of target; a replaced MoveStaged entry's
// temporary file is deleted.
void stageOp(Manifest& manifest, const std::string& target, FileOp op);
void stageMove(Manifest& manifest, const std::string& source, const std::string& target);
void stageSymlink(Manifest& manifest, const std::string& contents, const std::string& target);

// Adds the operations of a manifest file; stops at the first malformed line.
void readManifest(Manifest& manifest, const std::string& path);

// Saves the manifest as text: written to path + ".new", then renamed to
// path. Fails (and writes nothing) when a path holds a blank or a control
// character, which the text form cannot carry.
[[nodiscard]] bool writeManifest(const Manifest& manifest, const std::string& path);

// True when every path of the manifest can be written to the text form.
bool manifestRepresentable(const Manifest& manifest);

// Deletes the temporary sources of MoveStaged entries and empties the manifest.
void discardManifest(Manifest& manifest);
