#include "package/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "package/format.h"
#include "package/header.h"
#include "package/reader.h"
#include "platform/fd.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "ui/console.h"

namespace {

bool endsWith(const std::string& text, const char* suffix) {
  std::string_view end(suffix);
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Opens a candidate and checks its container and header parts, filling file.
// Payload and signature are not wanted: the plain reader seeks over them,
// never reads them (the install reads the file again, through the same
// descriptor, with its digest).
bool readPackageFile(PackageFile& file) {
  file.file = openFile(file.path, O_RDONLY);
  if (!file.file) return false;
  FileReader in(file.file.get());
  PackageReader reader(in, false);
  file.length = reader.totalLength();
  struct stat st;
  if (fstat(file.file.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) != file.length)
    return false;
  file.mode = st.st_mode & 0777;

  file.unrecorded = reader.magic() == kUnrecordedMagic;
  for (int32_t type : {part::BundleHeader, part::Header, part::Text24, part::Architecture,
                       part::Text2, part::Note, part::Depends, part::Provides, part::Conflicts,
                       part::BulkData, part::MemberList})
    reader.addWanted(static_cast<uint32_t>(type));
  reader.next();
  file.isBundle = reader.currentType() == part::BundleHeader;
  if (!readPackageHeader(file, reader)) return false;
  if (!file.isBundle) return true;

  if (reader.currentType() == part::BulkData) reader.next();
  if (reader.currentType() == part::MemberList) {
    // One that cannot be read fails the bundle when the run reads it.
    if (!readRecordList(reader, file.memberList)) file.memberList.clear();
    reader.next();
  }
  while (reader.currentType() == part::Header) {
    if (file.members.size() == kMaxBundleMembers) return false;
    auto member = std::make_shared<PackageInfo>();
    if (!readPackageHeader(*member, reader)) return false;
    file.members.push_back(std::move(member));
    if (reader.currentType() == part::BulkData) reader.next();
  }
  return !file.members.empty();
}

}  // namespace

void discoverPackageFiles(Console& console, const std::string& directory,
                          std::vector<std::unique_ptr<PackageFile>>& out) {
  DirHandle dir(opendir(directory.c_str()));
  if (!dir) return;
  while (const dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    auto file = std::make_unique<PackageFile>();
    file->path = directory + name;
    if (!endsWith(file->path, ".vpk") && !endsWith(file->path, ".kpk")) continue;
    if (readPackageFile(*file))
      out.push_back(std::move(file));
    else
      error(console, "broken package %s", name.c_str());
  }
}
