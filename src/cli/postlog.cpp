#include "cli/postlog.h"

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "model/layout.h"
#include "stage/dry_run.h"
#include "stage/guard.h"
#include "ui/console.h"

namespace {

constexpr size_t kPlaceholderSize = 4096;
bool postLogLoaded = false;

}  // namespace

void loadPostLog(Console& console) {
  if (dryRun()) return;  // the log on flash stays as it is
  {
    std::ifstream in(layout::kPostLog, std::ios::binary);
    std::vector<std::string> kept;
    std::string line;
    // A last line without its line feed is dropped: it may have been cut off.
    while (in && in.peek() != std::ifstream::traits_type::eof()) {
      std::getline(in, line);
      if (in.eof() || in.fail()) break;
      kept.push_back(line);
    }
    // The old lines go before those this run printed already.
    console.messageLog.insert(console.messageLog.begin(), kept.begin(), kept.end());
  }
  {
    std::ofstream out;
    openForWriting(out, layout::kPostLog, std::ios::trunc);
    const std::string zeros(kPlaceholderSize, '\0');
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  postLogLoaded = true;
}

void savePostLog(Console& console) {
  if (dryRun()) return;
  if (!postLogLoaded && console.messageLog.empty()) return;
  std::ofstream out;
  openForWriting(out, layout::kPostLog, postLogLoaded ? std::ios::trunc : std::ios::app);
  sync();
  for (const std::string& line : console.messageLog) out << line << '\n';
  out.close();
  // The lines must reach storage too: a power cut right after the run must
  // not leave an empty or zero-filled log.
  sync();
}
