#include "vpk/json_writer.h"

namespace vpk {

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (open_.empty()) return;
  Level& level = open_.back();
  out_ << (level.any ? ",\n" : "\n") << indent();
  level.any = true;
}

void JsonWriter::open(char opening, char closing) {
  beforeValue();
  out_ << opening;
  open_.push_back({closing});
}

void JsonWriter::end() {
  Level level = open_.back();
  open_.pop_back();
  if (level.any) out_ << '\n' << indent();
  out_ << level.close;
}

void JsonWriter::key(const std::string& name) {
  Level& level = open_.back();
  out_ << (level.any ? ",\n" : "\n") << indent()
       << Json(name).dump(-1, ' ', false, Json::error_handler_t::replace) << ": ";
  level.any = true;
  afterKey_ = true;
}

void JsonWriter::value(const Json& value) {
  beforeValue();
  // A value of several lines is indented as deep as it stands; no line
  // break appears inside a JSON string.
  std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
  const std::string shift = "\n" + indent();
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += shift.size())
    text.replace(at, 1, shift);
  out_ << text;
}

}  // namespace vpk
