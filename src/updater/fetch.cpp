#include "updater/fetch.h"

namespace {

constexpr size_t kMaxValidatorSize = 256;

}  // namespace

bool usableValidator(const std::string& value) {
  if (value.empty() || value.size() > kMaxValidatorSize) return false;
  for (char c : value)
    if (c < ' ' || c > '~') return false;
  return true;
}
