// A fetched body written to a file of a folder: appended to what a cut
// download left (a range answer), or from its first byte, never beyond a
// limit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/fd.h"
#include "updater/fetch.h"
#include "updater/folder.h"

class FileSink : public FetchSink {
 public:
  // from: the bytes the file holds already, which a range answer continues.
  FileSink(const Folder& folder, std::string name, uint64_t limit, uint64_t from)
      : folder_(folder), name_(std::move(name)), limit_(limit), from_(from) {}

  bool begin(bool partial) override;
  bool write(const char* data, size_t size) override;

  // Syncs and closes the file; false with errno in error().
  [[nodiscard]] bool finish();
  // Told of every byte written (and at the start, of a restart from 0).
  void onProgress(std::function<void(uint64_t held)> progress) { progress_ = std::move(progress); }

  bool tooLarge() const { return tooLarge_; }
  int error() const { return error_; }
  // The bytes the file holds now.
  uint64_t held() const { return held_; }

 private:
  const Folder& folder_;
  std::string name_;
  uint64_t limit_;
  uint64_t from_;
  uint64_t held_ = 0;
  Fd fd_;
  bool tooLarge_ = false;
  int error_ = 0;
  std::function<void(uint64_t)> progress_;
};
