// updater: keeps the download folder filled with the signed updates of a
// repository, for the next upgrade run of the installer.
#include <cstdio>
#include <string>
#include <vector>

#include "updater/curl_fetch.h"
#include "updater/updater.h"

int main(int argc, char** argv) {
  // The HTTP library starts before anything else, and before -r changes the
  // root directory.
  CurlFetcher fetcher;
  if (!fetcher.ready()) {
    std::fputs("updater: the HTTP library did not start\n", stderr);
    return 1;
  }
  return runUpdater(std::vector<std::string>(argv + 1, argv + argc), fetcher);
}
