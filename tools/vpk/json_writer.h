// JSON written as it is made, in the form nlohmann::json's dump(2) gives a
// whole document (two blanks of indent per level, "key": value), so that a
// document of any size is written without being held: containers are opened
// and closed as they are walked, and only small values (a record, a list of
// records) are made as nlohmann::json first. Text that is not UTF-8 has
// those bytes replaced by U+FFFD.
#pragma once

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace vpk {

using Json = nlohmann::ordered_json;

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  // The value of a key opened last, or an element of the array open.
  void beginObject() { open('{', '}'); }
  void beginArray() { open('[', ']'); }
  void end();
  // A key of the object open; its value follows.
  void key(const std::string& name);
  void value(const Json& value);
  // A key and its value.
  void field(const std::string& name, const Json& value) {
    key(name);
    this->value(value);
  }
  // Inside an object, and how deep.
  size_t depth() const { return open_.size(); }

 private:
  struct Level {
    char close;
    bool any = false;
  };
  void open(char opening, char closing);
  // Starts a value: after its key, or as the next element of an array.
  void beforeValue();
  std::string indent() const { return std::string(2 * open_.size(), ' '); }

  std::ostream& out_;
  std::vector<Level> open_;
  bool afterKey_ = false;
};

}  // namespace vpk
