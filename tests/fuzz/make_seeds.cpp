// Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/NAME/) from
// the packages the tests use. Run from the source directory:
//   build/tests/fuzz_seeds tests/fuzz/corpus
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "fuzz/index_signing.h"
#include "package/format.h"
#include "package/index.h"
#include "support/packages.h"
#include "support/repository.h"
#include "vpk/writer.h"

namespace fs = std::filesystem;

namespace {

fs::path out;

void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(out / target);
  std::ofstream(out / target / name, std::ios::binary) << bytes;
}

std::string u16(size_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// Whether the index fuzz target's reader accepts index, with every entry.
bool acceptedByIndexTarget(const std::string& index) {
  std::istringstream in(index);
  IndexHeader header;
  std::vector<IndexEntry> entries;
  return readIndex(in, index.size(), fuzz::indexFuzzTrust(), {}, header, entries) && entries.size() == header.count;
}

// Length-prefixed pieces, as fuzz::Pieces reads them.
std::string pieces(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& piece : list) text += u16(piece.size()) + piece;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds CORPUS_DIR\n";
    return 2;
  }
  out = argv[1];

  vpk::PackageRecipe plain = packageRecipe("kite", 0x07010300, {{"bin/kite", "kite 7.1\n"},
                                                                {"etc/kite.conf", "wind=3\n"}});
  plain.depends = std::vector<DependencyRecord>{{"system", 0x07000000, 0x08000000, 0}};
  plain.provides = std::vector<DependencyRecord>{{"gust", 0x07010300, 0x07010300, 5}};
  plain.conflicts = std::vector<DependencyRecord>{{"anchor", 0, 0x06000000, 0}};
  plain.architecture = "i386";
  plain.note = "a note";
  vpk::PackageRecipe sha = packageRecipe("sail", 0x07020000, {{"lib/sail.so", "\x7f" "ELF"}});
  sha.sha256 = true;
  vpk::PackageRecipe member = packageRecipe("wind", 0x07010000, {{"bin/wind", "w"}});
  vpk::PackageRecipe bundle = packageRecipe("fleet", 0x07010000);
  bundle.bundleHeader = true;
  const std::string plainFile = packageFile(plain);
  const std::string shaFile = packageFile(sha);
  const std::string bundleFile_ =
      bundleFile(bundle, std::vector<DependencyRecord>{{"wind", 0, 0, 0}}, {member});
  const std::string unsignedFile = unsignedPackageFile(packageRecipe("bare", 0x07000000));

  const std::pair<const char*, const std::string*> files[] = {
      {"plain", &plainFile}, {"sha256", &shaFile}, {"bundle", &bundleFile_}, {"unsigned", &unsignedFile}};
  for (const auto& [name, bytes] : files) {
    seed("container", name, std::string("\1") + *bytes);
    seed("container", std::string(name) + "-plain-reader", std::string("\0", 1) + *bytes);
    seed("discovery", name, *bytes);
    seed("signature", name, std::string("\0", 1) + *bytes);
    seed("stream_install", name, *bytes);
  }
  seed("stream_install", "tampered", tamperedPackageFile(packageRecipe("kite", 0x07010300,
                                                                            {{"bin/kite", "k"}})));

  std::vector<vpk::PayloadEntry> entries = {
      {0x81A4, 0, "bin/kite", "kite", std::nullopt},
      {0x41ED, 0, "etc", "", std::nullopt},
      {0xA1FF, 0, "bin/link", "kite", std::nullopt},
      {0x81ED, 3, "bin/class3", "only on class 3", std::nullopt},
      {0x81A4, 0, "empty", "", std::nullopt},
  };
  std::string raw = vpk::payloadEntries(entries);
  seed("payload", "entries", std::string("\0", 1) + raw);
  seed("payload", "deflated", std::string("\1") + vpk::deflateData(raw));
  // One entry more than a payload holds, each a folder of a one-byte name:
  // just under the 1 MiB the fuzzer is given for this target.
  std::vector<vpk::PayloadEntry> folders(kMaxPayloadEntries + 1, {0x41ED, 0, "d", "", std::nullopt});
  seed("payload", "entry-count", std::string("\0", 1) + vpk::payloadEntries(folders));

  seed("manifest", "operations",
       "U /flash/a\nM /flash/b /ram/tmpAAAAAA\nL /flash/c /flash/bootimage\n"
       "M /flash/d /flash/rw/pckg/x y.vpk\n");
  seed("manifest", "broken", "M /flash/b\nX y\n");

  // Journals: the record count, then the records (the harness adds the rest).
  seed("journal", "operations",
       "\2M 15 34\n/flash/bin/kite/flash/.installer/staged/tmpAAAAAA\nU 11 0\n/flash/gone\n");
  seed("journal", "link", "\1L 22 16\n/flash/var/pdb/k/image/flash/bootimage\n");
  // Every shape a commit writes, in bounds: staged files beside their target
  // and in RAM, a staged folder and a file of one, removals (a database
  // entry's folder with its slash, a downloaded file) and the link.
  seed("journal", "bounds",
       "\11M 15 34\n/flash/bin/kite/flash/.installer/staged/tmpAAAAAA\n"
       "M 14 36\n/flash/opt/k/a/flash/.installer/staged/tmpAAAAAB/a\n"
       "M 14 32\n/flash/bin/ram/ram/.installer/staged/tmpAAAAAC\n"
       "M 18 39\n/flash/boot/kernel/flash/boot/.installer/staged/tmpAAAAAD\n"
       "M 16 34\n/flash/bootimage/flash/.installer/staged/tmpAAAAAE\n"
       "U 17 0\n/flash/var/pdb/w/\n"
       "U 24 0\n/rw/pckg/.download/w.vpk\n"
       "U 11 0\n/flash/gone\n"
       "L 22 16\n/flash/var/pdb/k/image/flash/bootimage\n");
  // Out of bounds: refused whole.
  seed("journal", "outside",
       "\4U 16 0\n/flash/keep/file\n"
       "U 15 0\n/outside/victim\n"
       "M 17 13\n/flash/bin/stolen/rw/data/file\n"
       "L 22 11\n/flash/var/pdb/k/image/etc/shadow\n");

  seed("database", "entries",
       pieces({"117506816 1622548800\n", "system 117440512 134217728\n", "gust 1 2 5\n",
               "anchor 0 100\n", "bin/kite\netc/kite.conf\n", "", "user\n", "", "disable\n",
               "117506816 1622548800\n", "bin/wind\n"}) +
           packageFile(member));
  seed("database", "bundle-member",
       pieces({"", "", "", "", "", "fleet\n", "", "user\n", "uninstall\n", "", ""}) + bundleFile_);

  IndexEntry plainEntry = indexEntryOf("kite-7.1.3.vpk", plainFile);
  IndexEntry bundleEntry = indexEntryOf("fleet-7.1.vpk", bundleFile_);
  // Indexes signed with the fuzz target's key, read as they are ("\0"), and
  // one signed with the development key that the target signs anew ("\1").
  for (const auto& [name, entries] :
       {std::pair<const char*, std::vector<IndexEntry>>{"entries", {bundleEntry, plainEntry}}, {"empty", {}}}) {
    std::string index = indexFileOf(entries);
    if (!fuzz::signIndexForFuzzing(index) || !acceptedByIndexTarget(index)) {
      std::cerr << "fuzz_seeds: the index seed " << name << " is not accepted with the fuzzing key\n";
      return 1;
    }
    seed("index", name, std::string("\0", 1) + index);
  }
  seed("index", "signed-by-the-target", "\1" + indexFileOf({bundleEntry, plainEntry}));
  return 0;
}
