#include "support/swapper.h"

#include <unistd.h>

#include <cstdio>

Swapper::Swapper(std::string path, std::string first, std::string second)
    : path_(std::move(path)), files_{std::move(first), std::move(second)} {
  thread_ = std::thread([this] {
    const std::string fresh = path_ + ".swap";
    for (unsigned round = 0; !stop_; ++round) {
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
