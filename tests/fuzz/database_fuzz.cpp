// The database entry reader and the repository load: the input is cut into
// the files of two database entries, a schedule file and, last, the stored
// image of the second entry, with its digest. An empty piece leaves its file
// out.
#include <sys/stat.h>

#include <string>

#include "model/package.h"
#include "platform/crypto.h"
#include "db/repository.h"
#include "ui/console.h"
#include "fuzz/target.h"

FUZZ_TARGET(database) {
  mkdir("/flash/var", 0755);
  mkdir("/flash/var/pdb", 0755);
  mkdir("/flash/var/pdb/a", 0755);
  mkdir("/flash/var/pdb/b", 0755);
  fuzz::Pieces pieces(data, size);
  const char* const files[] = {
      "/flash/var/pdb/a/version",   "/flash/var/pdb/a/deps",    "/flash/var/pdb/a/provides",
      "/flash/var/pdb/a/conflicts", "/flash/var/pdb/a/files",   "/flash/var/pdb/a/bundle",
      "/flash/var/pdb/a/disabled",  "/flash/var/pdb/a/enabled", "/ram/pdb/a/schedule",
      "/flash/var/pdb/b/version",   "/flash/var/pdb/b/files",
  };
  for (const char* file : files) {
    std::string piece = pieces.next();
    if (!piece.empty())
      fuzz::writeFile(file, reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
  }
  std::string image = pieces.rest();
  if (!image.empty()) {
    fuzz::writeFile("/flash/var/pdb/b/image", reinterpret_cast<const uint8_t*>(image.data()),
                    image.size());
    // The digest kept beside it, so that the image is read.
    platform::SHA256 sha256;
    sha256.feed(image.data(), image.size());
    uint8_t digest[platform::SHA256::kDigestSize];
    sha256.finish(digest);
    std::string text;
    for (uint8_t byte : digest) text += "0123456789abcdef"[byte >> 4], text += "0123456789abcdef"[byte & 0xF];
    text += '\n';
    fuzz::writeFile("/flash/var/pdb/b/digest", reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  PackageSet set;
  Console console;
  console.quiet = true;
  loadRepository(console, set, "i386");
}
