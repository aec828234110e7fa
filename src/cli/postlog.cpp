#include "cli/postlog.h"

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "db/package.h"

namespace {

const char kPostLog[] = "/flash/postlog";
constexpr size_t kPlaceholderSize = 4096;
bool postLogLoaded = false;

}  // namespace

void loadPostLog(PackageSet& set) {
  {
    std::ifstream in(kPostLog, std::ios::binary);
    std::vector<std::string> kept;
    std::string line;
    // A last line without its line feed is dropped: it may have been cut off.
    while (in && in.peek() != std::ifstream::traits_type::eof()) {
      std::getline(in, line);
      if (in.eof() || in.fail()) break;
      kept.push_back(line);
    }
    // The old lines go before those this run printed already.
    set.messageLog.insert(set.messageLog.begin(), kept.begin(), kept.end());
  }
  {
    std::ofstream out(kPostLog, std::ios::binary | std::ios::trunc);
    const std::string zeros(kPlaceholderSize, '\0');
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  postLogLoaded = true;
}

void savePostLog(PackageSet& set) {
  if (!postLogLoaded && set.messageLog.empty()) return;
  std::ofstream out(kPostLog, std::ios::binary | (postLogLoaded ? std::ios::trunc : std::ios::app));
  sync();
  for (const std::string& line : set.messageLog) out << line << '\n';
  out.close();
  // The lines must reach storage too: a power cut right after the run must
  // not leave an empty or zero-filled log.
  sync();
}
