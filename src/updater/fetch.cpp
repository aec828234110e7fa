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

std::string shownUrl(const std::string& url) {
  // The authority runs from after "scheme://" (or from the start when the
  // text has none) to the first "/", "?" or "#".
  size_t begin = url.find("://");
  begin = begin != std::string::npos && url.find_first_of("/?#") == begin + 1 ? begin + 3 : 0;
  size_t end = url.find_first_of("/?#", begin);
  if (end == std::string::npos) end = url.size();
  size_t at = url.find_last_of('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < begin || at >= end) return url;
  return url.substr(0, begin) + "***" + url.substr(at);
}
