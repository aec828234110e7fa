// Writes hostile inputs for scripts/bench-hostile, signed with the
// development key so that only their hostility stops them:
//   hostile_files part-lie CLAIM OUT     a text part that claims CLAIM bytes
//                                        in a file of a few hundred
//   hostile_files bomb CLAIM BYTES OUT   one payload entry claiming CLAIM
//                                        bytes, BYTES zero bytes inflated
//   hostile_files entries COUNT OUT      COUNT payload entries of one byte
//   hostile_files database COUNT ROOT    COUNT database entries under
//                                        ROOT/flash/var/pdb/
//   hostile_files empty COUNT NAMES OUT  an unsigned package of COUNT empty
//                                        payload entries named by 4-byte
//                                        counters (NAMES "distinct") or all
//                                        "a" (NAMES "same"), streamed
//   hostile_files names COUNT SIZE OUT   an unsigned package of COUNT empty
//                                        entries with names of SIZE bytes
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "package/format.h"
#include "support/packages.h"
#include "vpk/writer.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kVersion = 0x07010000;

void save(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

uint64_t number(const char* text) { return std::strtoull(text, nullptr, 0); }

}  // namespace

int main(int argc, char** argv) {
  std::string kind = argc > 1 ? argv[1] : "";
  if (kind == "part-lie" && argc == 4) {
    vpk::PackageRecipe recipe = packageRecipe("liar", kVersion, {{"bin/liar", "x"}});
    recipe.text24 = "a short text";
    vpk::Container container = signedPackage(recipe);
    container.find(static_cast<uint16_t>(part::Text24))->sizeField = static_cast<uint32_t>(number(argv[2]));
    resignForTests(container);
    save(argv[3], vpk::serialise(container));
  } else if (kind == "bomb" && argc == 5) {
    vpk::PackageRecipe recipe = packageRecipe("bomb", kVersion);
    recipe.payload = std::vector<vpk::PayloadEntry>{
        {0x81A4, 0, "bin/bomb", std::string(number(argv[3]), '\0'),
         static_cast<uint32_t>(number(argv[2]))}};
    save(argv[4], packageFile(recipe));
  } else if (kind == "entries" && argc == 4) {
    vpk::PackageRecipe recipe = packageRecipe("many", kVersion);
    std::vector<vpk::PayloadEntry> entries;
    for (uint64_t i = 0, n = number(argv[2]); i < n; ++i)
      entries.push_back({0x81A4, 0, "d" + std::to_string(i / 1000) + "/" + std::to_string(i), "x",
                         std::nullopt});
    recipe.payload = std::move(entries);
    save(argv[3], packageFile(recipe));
  } else if (kind == "database" && argc == 4) {
    fs::path pdb = fs::path(argv[3]) / "flash/var/pdb";
    for (uint64_t i = 0, n = number(argv[2]); i < n; ++i) {
      fs::path entry = pdb / ("p" + std::to_string(i));
      fs::create_directories(entry);
      save(entry / "version", std::to_string(kVersion) + " 1700000000\n");
      save(entry / "deps", "p" + std::to_string(i / 2) + " 0 0\n");
      save(entry / "files", "bin/p" + std::to_string(i) + "\n");
    }
  } else if (kind == "empty" && argc == 5) {
    save(argv[4], emptyEntriesFile(number(argv[2]), std::string(argv[3]) == "distinct"));
  } else if (kind == "names" && argc == 5) {
    save(argv[4], longNamesFile(number(argv[2]), number(argv[3])));
  } else {
    std::cerr << "usage: see tests/bench/hostile_files.cpp\n";
    return 2;
  }
  return 0;
}
