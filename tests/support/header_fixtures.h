// Small package files for the tests of the readers that fill records from
// headers: package discovery and the stored-image load.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "model/package.h"
#include "package/format.h"
#include "vpk/writer.h"

namespace header_fixtures {

inline vpk::PackageRecipe recipe(const std::string& name, uint32_t version = 0x07010000) {
  vpk::PackageRecipe s;
  s.name = name;
  s.version = version;
  s.buildTime = 100;
  s.architecture = "powerpc";
  s.note = "note of " + name;
  s.depends = std::vector<DependencyRecord>{{"base", 5, 0, 0}};
  vpk::PayloadEntry entry;
  entry.name = "bin/" + name;
  entry.data = "data";
  s.payload = std::vector<vpk::PayloadEntry>{entry};
  return s;
}

// A bundle whose file ends 10 bytes into the header part of member `cutAt`.
inline std::string cutBundle(const std::string& name, const std::vector<vpk::PackageRecipe>& members,
                      size_t cutAt) {
  vpk::Container c = vpk::bundleContainer(recipe(name), std::nullopt, members, {});
  vpk::Part* header = c.find(part::Header, cutAt);
  header->sizeField = static_cast<uint32_t>(header->data.size());
  header->data.resize(10);
  c.parts.erase(c.parts.begin() + (header - c.parts.data()) + 1, c.parts.end());
  return vpk::serialise(c);
}

inline std::string file(const vpk::PackageRecipe& s) { return vpk::serialise(vpk::packageContainer(s, {})); }

inline std::string bundleFile(const std::string& name, const std::vector<vpk::PackageRecipe>& members) {
  return vpk::serialise(vpk::bundleContainer(recipe(name), std::nullopt, members, {}));
}

// One line per record: what discovery and the stored-image reader fill.
inline std::string describe(const PackageInfo& p) {
  std::string text = p.name + " " + std::to_string(p.version) + " " + p.architecture + " [" +
                     p.note + "]";
  for (const DependencyRecord& d : p.depends) text += " dep:" + d.name;
  if (p.isBundle) text += " bundle";
  if (p.imageOnly) text += " image-only";
  if (const auto* package = dynamic_cast<const Package*>(&p); package && !package->bundle.name.empty())
    text += " in:" + package->bundle.name + "/" + std::to_string(package->bundle.minVersion) + "/" +
            std::to_string(package->bundle.maxVersion);
  return text;
}

inline std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace header_fixtures
