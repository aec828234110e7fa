/*
 * Parses trust and signing key files and holds the compiled-in trust. keyFileLines splits text
 * into numbered name/value lines, dropping comments and blank lines; parseTrustText then demands
 * each of the four public names exactly once, decodes its value and writes out only after every
 * check passes. The compiled-in text is parsed on the first call of builtinTrust or
 * builtinTrustValid, and a failed parse leaves zeroed keys marked invalid.
 */
#include "package/trust.h"

#include <cstring>

#include "package/curve25519.h"
#include "trust_data.h"

namespace {

// Newline is absent because text is split into lines before any trimming.
constexpr std::string_view kBlanks = " \t\r";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(kBlanks);
  // An all-blank string trims to empty, since find_first_not_of returns npos.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

// count words of 8 hex digits separated by blanks.
bool parseWords(std::string_view value, uint32_t* out, size_t count) {
  size_t n = 0;
  while (!value.empty()) {
    size_t end = value.find_first_of(kBlanks);
    std::string_view word = value.substr(0, end);
    // Rejects a word beyond count and any word not exactly 8 digits long.
    if (n == count || word.size() != 8) return false;
    uint8_t bytes[4];
    if (!parseHexBytes(word, bytes, 4)) return false;
    // Example: "1234abcd" gives bytes 12 34 ab cd and the word 0x1234abcd.
    out[n++] = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
               (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
    value = end == std::string_view::npos ? std::string_view{} : trimmed(value.substr(end));
  }
  // Fewer words than count fail too.
  return n == count;
}

void fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

std::string atLine(const KeyFileLine& line, std::string_view problem) {
  return "line " + std::to_string(line.number) + ": " + std::string(line.name) + ": " +
         std::string(problem);
}

struct Builtin {
  TrustKeys keys;
  bool valid;
};

const Builtin& builtin() {
  // The lambda runs on the first call only; the static keeps its result for the rest of the run.
  static const Builtin b = [] {
    Builtin r{};
    r.valid = parseTrustText(kTrustFileText, r.keys, nullptr);
    // Zeroed keys go with valid false, so verifyPackageSignature refuses every package.
    if (!r.valid) std::memset(&r.keys, 0, sizeof r.keys);
    return r;
  }();
  return b;
}

}  // namespace

bool parseHexBytes(std::string_view value, uint8_t* out, size_t size) {
  if (value.size() != 2 * size) return false;
  for (size_t i = 0; i < size; ++i) {
    int hi = hexDigit(value[2 * i]), lo = hexDigit(value[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // Example: "a7" gives hi 10 and lo 7, the byte 0xa7.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool keyFileLines(std::string_view text, std::vector<KeyFileLine>& lines, std::string* error) {
  lines.clear();
  size_t number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // A final line without a newline is still read, and the line number counts blank and comment
    // lines.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    // "#" cuts off the rest of the line before trimming.
    std::string_view content = trimmed(raw.substr(0, raw.find('#')));
    if (content.empty()) continue;
    size_t split = content.find_first_of(kBlanks);
    // The name runs up to the first blank; the value is what follows, trimmed.
    KeyFileLine line{number, content.substr(0, split), {}};
    if (split != std::string_view::npos) line.value = trimmed(content.substr(split));
    if (line.value.empty()) {
      fail(error, atLine(line, "no value"));
      return false;
    }
    lines.push_back(line);
  }
  return true;
}

bool parseTrustText(std::string_view text, TrustKeys& out, std::string* error) {
  std::vector<KeyFileLine> lines;
  if (!keyFileLines(text, lines, error)) return false;
  TrustKeys keys{};
  enum { EddsaPublic, LegacyPublic, ShaIv, ShaK, kCount };
  static constexpr std::string_view kNames[kCount] = {"eddsa-public", "legacy-public", "sha-iv",
                                                      "sha-k"};
  bool seen[kCount] = {};
  for (const KeyFileLine& line : lines) {
    // Secrets of a signing file are skipped without being checked for duplicates.
    if (line.name == "eddsa-seed" || line.name == "legacy-secret") continue;  // signing file
    int which = -1;
    for (int i = 0; i < kCount; ++i)
      if (line.name == kNames[i]) which = i;
    if (which < 0) {
      fail(error, "line " + std::to_string(line.number) + ": unknown name \"" +
                      std::string(line.name) + "\"");
      return false;
    }
    if (seen[which]) {
      fail(error, atLine(line, "given twice"));
      return false;
    }
    seen[which] = true;
    bool ok = false;
    const char* expected = "";
    switch (which) {
      case EddsaPublic:
        ok = parseHexBytes(line.value, keys.eddsaPublic, 32);
        expected = "expected 64 hex digits";
        break;
      case LegacyPublic:
        ok = parseHexBytes(line.value, keys.legacyPublic, 32);
        expected = "expected 64 hex digits";
        // A legacy key passes only if it is the x-coordinate of a curve point.
        if (ok && !curve25519::isCurveX(keys.legacyPublic)) {
          fail(error, atLine(line, "not the x-coordinate of a curve point"));
          return false;
        }
        break;
      case ShaIv:
        ok = parseWords(line.value, keys.shaIv, 8);
        expected = "expected 8 words of 8 hex digits";
        break;
      case ShaK:
        ok = parseWords(line.value, keys.shaK, 64);
        expected = "expected 64 words of 8 hex digits";
        break;
    }
    if (!ok) {
      fail(error, atLine(line, expected));
      return false;
    }
  }
  // Each of the four names must appear; a missing one is reported by name.
  for (int i = 0; i < kCount; ++i) {
    if (!seen[i]) {
      fail(error, "missing line \"" + std::string(kNames[i]) + "\"");
      return false;
    }
  }
  // out is written only on success, so a failed parse leaves it as it was.
  out = keys;
  return true;
}

const TrustKeys& builtinTrust() { return builtin().keys; }

bool builtinTrustValid() { return builtin().valid; }
