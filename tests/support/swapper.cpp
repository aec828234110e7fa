#include "support/swapper.h"

#include <unistd.h>

#include <cstdio>

Swapper::Swapper(std::string path, std::string first, std::string second)
    : path_(std::move(path)), files_{std::move(first), std::move(second)} {
  // The path names the first file before the constructor returns: a run
  // started at once never finds it missing.
  const std::string fresh = path_ + ".swap";
  unlink(fresh.c_str());
  if (link(files_[0].c_str(), fresh.c_str()) == 0) std::rename(fresh.c_str(), path_.c_str());
  thread_ = std::thread([this] {
    const std::string fresh = path_ + ".swap";
    for (unsigned round = 1; !stop_; ++round) {
      unlink(fresh.c_str());
      if (link(files_[round % 2].c_str(), fresh.c_str()) == 0) std::rename(fresh.c_str(), path_.c_str());
    }
    unlink(fresh.c_str());
  });
}

Swapper::~Swapper() {
  stop_ = true;
  thread_.join();
}
