// A helper for race tests: swaps what a path names, as fast as it can.
#pragma once

#include <atomic>
#include <string>
#include <thread>

// Puts the contents of two files in turn at a path, as fast as it can, until
// destroyed: each round links one of them to a fresh name and renames that
// onto the path, so the path always names one whole file.
class Swapper {
 public:
  Swapper(std::string path, std::string first, std::string second);
  ~Swapper();
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

 private:
  std::string path_;
  std::string files_[2];
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
