#include "db/stored_images.h"

#include <dirent.h>

#include <fstream>

#include "model/layout.h"
#include "package/format.h"
#include "package/header.h"
#include "package/reader.h"
#include "platform/fd.h"
#include "platform/files.h"

bool readStoredImages(PackageSet& set, const std::string& prefix, bool usePrefix) {
  DirHandle dir(opendir(layout::kDatabaseRoot));
  if (!dir) return false;
  while (const dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    std::string path = usePrefix ? prefix + name : layout::databaseDirectory(name) + "image";
    std::ifstream in;
    if (!openForReading(in, path)) continue;

    // A plain reader: skipped parts are sought over, never read.
    PackageReader reader(in, false);
    for (int32_t type : {part::BundleHeader, part::Header, part::Text24, part::Note, part::Depends,
                         part::Provides, part::Conflicts})
      reader.addWanted(static_cast<uint32_t>(type));
    reader.next();

    // The record is kept however much of its header could be read; a name
    // that cannot be stored safely gives way to the entry's own name.
    auto record = std::make_unique<Package>(name);
    if (readPackageHeader(*record, reader).badName()) record->name = name;
    if (record->isBundle) {
      DependencyRecord bundle{record->name, record->version, record->version, 0};
      // A member whose header cannot be read ends the members: the reader
      // would stay at it.
      while (reader.currentType() == part::Header) {
        auto member = std::make_unique<Package>();
        if (!readPackageHeader(*member, reader)) break;
        member->bundle = bundle;
        set.append(std::move(member));
      }
    }
    set.append(std::move(record));
  }
  return true;
}
