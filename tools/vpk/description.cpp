/*
 * Turns the text of a package or bundle description into a Description, and checks dependency
 * records and paths inside a package. parseDescription reads one line at a time: it trims the
 * line, skips blank and "#" lines, splits at the first colon and looks the key up in kKeys. It
 * then checks that the key is allowed for this kind, given at most once when not repeatable, and
 * non-empty unless it is a text. applyLine hands the value to the parser for that key, and the
 * parsed value lands in the recipe or in the description's own fields. Every check reports through
 * an optional error string, using fail, which stores the message and returns false.
 */
#include "vpk/description.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <set>

#include "model/layout.h"
#include "model/version.h"
#include "package/format.h"
#include "package/payload.h"

namespace vpk {
namespace {

// Holding "\r" here lets files with CRLF line ends parse like LF ones, because trim and words drop
// the trailing carriage return.
constexpr std::string_view kBlanks = " \t\r";

// A view that is all blanks gives an empty view; for example "  a b \r" becomes "a b", and inner
// blanks are kept.
std::string_view trim(std::string_view text) {
  size_t start = text.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kBlanks);
  return text.substr(start, end - start + 1);
}

// Splits on runs of blanks with no quoting, so a word can never contain a space; empty or
// all-blank text gives no words.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (true) {
    size_t start = text.find_first_not_of(kBlanks, pos);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(kBlanks, start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    pos = end;
  }
  return out;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Returns false so that callers can write "return fail(...)"; error may be null, and then the
// message is dropped.
bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Unsigned number: decimal, or hexadecimal after "0x".
bool parseUnsigned(std::string_view text, uint64_t max, uint64_t& value) {
  int base = 10;
  // The hex prefix counts only when digits follow it, so a bare "0x" is parsed as decimal and
  // fails at the "x". For example "0x1F" gives 31.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be consumed and the value must fit max; a sign, trailing junk or an
  // overflow (from_chars reports out of range) all fail.
  return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

bool parseVersion(std::string_view text, uint32_t& version, std::string* error) {
  if (parseVersionText(text, version)) return true;
  return fail(error, "bad version " + quoted(text) + " (each number 0 to 255; write it like 6.45.9, 6.45, 7.1beta3 or 7.0rc1)");
}

// Seconds since 1970, or a UTC time "YYYY-MM-DD HH:MM:SS".
bool parseBuildTime(std::string_view text, uint32_t& time, std::string* error) {
  uint64_t seconds = 0;
  // The plain number form is tried first, so a text of digits is never taken as the date form.
  if (parseUnsigned(text, 0xFFFFFFFF, seconds)) {
    time = static_cast<uint32_t>(seconds);
    return true;
  }
  std::tm tm{};
  std::string copy(text);
  // The format must consume the whole string. timegm reads the fields as UTC, and results before
  // 1970 or beyond 32 bits are refused.
  const char* end = strptime(copy.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  if (end != nullptr && *end == '\0') {
    time_t t = timegm(&tm);
    if (t >= 0 && static_cast<uint64_t>(t) <= 0xFFFFFFFF) {
      time = static_cast<uint32_t>(t);
      return true;
    }
  }
  return fail(error, "bad build time " + quoted(text) +
                         " (seconds since 1970, or YYYY-MM-DD HH:MM:SS in UTC)");
}

// Words "boot-image", "no-metadata" and numbers, or'ed together.
bool parseFlags(std::string_view text, uint32_t& flags, std::string* error) {
  // Each word is OR'ed in, so "boot-image 0x10" sets the boot-image flag and bit 0x10. One unknown
  // word fails the whole line.
  flags = 0;
  for (std::string_view word : words(text)) {
    uint64_t value = 0;
    if (word == "boot-image")
      flags |= PackageInfo::kBootImageFlag;
    else if (word == "no-metadata")
      flags |= PackageInfo::kNoMetadataFlag;
    else if (parseUnsigned(word, 0xFFFFFFFF, value))
      flags |= static_cast<uint32_t>(value);
    else
      return fail(error, "bad flag " + quoted(word) + " (boot-image, no-metadata or a number)");
  }
  return true;
}

bool parseHardwareClass(std::string_view text, uint8_t& hardwareClass, std::string* error) {
  // Only a single digit is accepted, so "04" and "5" are refused, and "any" is the same as "0".
  if (text == "any") text = "0";
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '4') {
    hardwareClass = static_cast<uint8_t>(text[0] - '0');
    return true;
  }
  return fail(error, "bad hardware class " + quoted(text) + " (any, or 0 to 4)");
}

// Octal permission bits of a regular file.
bool parseMode(std::string_view text, uint16_t& mode, std::string* error) {
  uint32_t bits = 0;
  // Parses base 8: "0644" gives 0644, and the regular-file type bits are then added. Values above
  // 07777, an empty text or trailing characters fail.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bits, 8);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || bits > 07777)
    return fail(error, "bad mode " + quoted(text) + " (octal permission bits such as 0644)");
  mode = static_cast<uint16_t>(kModeRegular | bits);
  return true;
}

bool parseYesNo(std::string_view text, bool& value, std::string* error) {
  if (text == "yes") {
    value = true;
  } else if (text == "no") {
    value = false;
  } else {
    return fail(error, "expected yes or no, not " + quoted(text));
  }
  return true;
}

bool checkName(std::string_view name, bool packageName, std::string* error) {
  std::string text(name);
  // The length is checked first, so a long name gets the length message rather than the general
  // one; packageName chooses which validity rule applies.
  if (text.size() > kNameSize) return fail(error, "name " + quoted(name) + " is longer than 16 bytes");
  if (packageName ? !validPackageName(text) : !validRecordName(text))
    return fail(error, "name " + quoted(name) + " cannot be used");
  return true;
}

// "file: <hwclass> <mode> <path-in-package> <source>"
bool parseFileLine(std::string_view value, PayloadSource& source, std::string* error) {
  std::vector<std::string_view> fields = words(value);
  // Exactly four fields, in the order class, mode, path, source, so neither path can contain a
  // blank.
  if (fields.size() != 4)
    return fail(error, "expected: file: <hwclass> <mode> <path-in-package> <source-path>");
  source.kind = PayloadSource::Kind::File;
  if (!parseHardwareClass(fields[0], source.hardwareClass, error)) return false;
  if (!parseMode(fields[1], source.mode, error)) return false;
  source.name = fields[2];
  if (std::string why = payloadNameProblem(source.name); !why.empty())
    return fail(error, "path in package " + quoted(source.name) + " cannot be used: " + why);
  source.source = fields[3];
  return true;
}

// "files: <directory> [<path-in-package>]"
bool parseFilesLine(std::string_view value, PayloadSource& source, std::string* error) {
  std::vector<std::string_view> fields = words(value);
  if (fields.empty() || fields.size() > 2)
    return fail(error, "expected: files: <source-directory> [<path-in-package>]");
  source.kind = PayloadSource::Kind::Tree;
  source.source = fields[0];
  if (fields.size() == 2) {
    source.name = fields[1];
    while (source.name.size() > 1 && source.name.back() == '/') source.name.pop_back();
    std::string why = source.name == "/" ? "" : payloadNameProblem(source.name);
    if (!why.empty())
      return fail(error, "path in package " + quoted(fields[1]) + " cannot be used: " + why);
  }
  return true;
}

enum class Key {
  Name, Version, BuildTime, Flags, Text24, Architecture, Text2, Note, Depends, Provides,
  Conflicts, ImageOnly, BulkData, File, Files, Digest, Signature, Unrecorded, Member, MemberList,
};

// repeatable allows the key on several lines; inPackage and inBundle say which description kinds
// accept it.
struct KeyInfo {
  std::string_view word;
  Key key;
  bool repeatable;
  bool inPackage;
  bool inBundle;
};

// In nearestKey the first entry with the lowest distance wins, so the order of this table breaks
// ties between suggestions.
constexpr KeyInfo kKeys[] = {
    {"name", Key::Name, false, true, true},
    {"version", Key::Version, false, true, true},
    {"build-time", Key::BuildTime, false, true, true},
    {"flags", Key::Flags, false, true, true},
    {"text24", Key::Text24, false, true, true},
    {"architecture", Key::Architecture, false, true, true},
    {"text2", Key::Text2, false, true, true},
    {"note", Key::Note, false, true, true},
    {"depends", Key::Depends, true, true, true},
    {"provides", Key::Provides, true, true, true},
    {"conflicts", Key::Conflicts, true, true, true},
    {"image-only", Key::ImageOnly, false, true, true},
    {"bulk-data", Key::BulkData, false, true, true},
    {"file", Key::File, true, true, false},
    {"files", Key::Files, true, true, false},
    {"digest", Key::Digest, false, true, true},
    {"signature", Key::Signature, false, true, false},
    {"unrecorded", Key::Unrecorded, false, true, true},
    {"member", Key::Member, true, false, true},
    {"member-list", Key::MemberList, true, false, true},
};

// Edits (insert, delete, replace a byte, swap two neighbours) from a to b,
// letters compared without case.
size_t editDistance(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Optimal string alignment: the table is (a+1) by (b+1), and the extra step at a swap of two
  // neighbours counts that swap as one edit. For example "verison" to "version" is 1.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The key of the kind nearest to an unknown word, when one is near enough
// to be a slip (one edit for short words, two for longer ones); empty if none.
std::string_view nearestKey(std::string_view word, DescriptionKind kind) {
  // Long words are not compared, which bounds the table size.
  if (word.size() > 32) return {};
  // A word under 5 bytes may be 1 edit away, a longer one 2. Starting bestDistance at allowed+1
  // rejects anything further; for example "nmae" suggests "name" at distance 1.
  const size_t allowed = word.size() >= 5 ? 2 : 1;
  std::string_view best;
  size_t bestDistance = allowed + 1;
  for (const KeyInfo& k : kKeys) {
    if (kind == DescriptionKind::Package ? !k.inPackage : !k.inBundle) continue;
    size_t distance = editDistance(word, k.word);
    if (distance < bestDistance) {
      best = k.word;
      bestDistance = distance;
    }
  }
  return best;
}

// Keys whose value may be empty: texts, which are written as they stand.
bool mayBeEmpty(Key key) {
  // Every other key needs a non-empty value, and parseDescription rejects it before applyLine
  // runs.
  return key == Key::Text24 || key == Key::Text2 || key == Key::Note || key == Key::Architecture;
}

bool appendRecord(std::optional<std::vector<DependencyRecord>>& list, std::string_view value,
                  std::string* error) {
  DependencyRecord record;
  if (!parseRecord(value, record, error)) return false;
  // The optional stays empty until a record parses, so a list that was never given differs from an
  // empty one.
  if (!list) list.emplace();
  // At most 65535 records per list; adding the 65536th fails.
  if (list->size() == 0xFFFF) return fail(error, "too many records in one list");
  list->push_back(std::move(record));
  return true;
}

bool applyLine(Key key, std::string_view value, Description& d, std::string* error) {
  PackageRecipe& recipe = d.recipe;
  switch (key) {
    case Key::Name:
      if (!checkName(value, true, error)) return false;
      recipe.name = value;
      return true;
    case Key::Version:
      return parseVersion(value, recipe.version, error);
    case Key::BuildTime:
      // buildTimeSet is set before parsing, but a failed parse ends parseDescription with an error
      // anyway.
      d.buildTimeSet = true;
      return parseBuildTime(value, recipe.buildTime, error);
    case Key::Flags: {
      uint32_t flags = 0;
      if (!parseFlags(value, flags, error)) return false;
      recipe.flags = flags;
      return true;
    }
    // Texts are stored as written, empty values included.
    case Key::Text24: recipe.text24 = value; return true;
    case Key::Architecture: recipe.architecture = value; return true;
    case Key::Text2: recipe.text2 = value; return true;
    case Key::Note: recipe.note = value; return true;
    case Key::Depends: return appendRecord(recipe.depends, value, error);
    case Key::Provides: return appendRecord(recipe.provides, value, error);
    case Key::Conflicts: return appendRecord(recipe.conflicts, value, error);
    case Key::MemberList: return appendRecord(d.memberList, value, error);
    case Key::ImageOnly:
      return parseYesNo(value, d.imageOnly, error);
    case Key::BulkData:
      d.bulkData = value;
      return true;
    case Key::File:
    case Key::Files: {
      PayloadSource source;
      // The source is appended only on success, which lets parseDescription stamp the line number
      // on payload.back().
      bool ok = key == Key::File ? parseFileLine(value, source, error)
                                 : parseFilesLine(value, source, error);
      if (ok) d.payload.push_back(std::move(source));
      return ok;
    }
    case Key::Digest:
      // digestSet marks an explicit choice; the default of SHA-256 comes from parseDescription.
      d.digestSet = true;
      if (value == "sha1" || value == "sha256") {
        recipe.sha256 = value == "sha256";
        return true;
      }
      return fail(error, "bad digest " + quoted(value) + " (sha1 or sha256)");
    case Key::Signature:
      if (value == "legacy+eddsa")
        recipe.signature = SignatureKind::Full;
      else if (value == "legacy")
        recipe.signature = SignatureKind::Legacy;
      else if (value == "none")
        recipe.signature = SignatureKind::None;
      else
        return fail(error, "bad signature " + quoted(value) + " (legacy+eddsa, legacy or none)");
      return true;
    case Key::Unrecorded: {
      bool unrecorded = false;
      if (!parseYesNo(value, unrecorded, error)) return false;
      // magicSet marks an explicit choice: "yes" picks the unrecorded magic, and "no" the ordinary
      // one.
      d.magicSet = true;
      d.magic = unrecorded ? kUnrecordedMagic : kPackageMagic;
      return true;
    }
    case Key::Member:
      d.members.emplace_back(value);
      return true;
  }
  // Reached only for a key with no case above, and then without a message.
  return false;
}

}  // namespace

std::string payloadNameProblem(const std::string& name) {
  // The checks run in this order: empty, length, control bytes, trailing slash, components, entry
  // validity, then state paths.
  if (name.empty()) return "it is empty";
  if (name.size() > kMaxEntryNameSize)
    return "it is longer than " + std::to_string(kMaxEntryNameSize) + " bytes (the installer refuses it)";
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte == 0x7F) return "it holds a control character";
  }
  if (name.back() == '/') return "it ends in \"/\" (an entry is a file)";
  // The installer puts "x" and "/x" at /flash/x; every component after that
  // must name an entry of its own.
  std::string_view rest(name);
  // Only one leading slash is dropped, so "//x" yields an empty first component.
  if (rest[0] == '/') rest.remove_prefix(1);
  std::string problem;
  size_t start = 0;
  // The "<=" also visits the component after the last slash; start moving past the end stops the
  // loop.
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view component = rest.substr(start, end - start);
    // ".." returns at once, even after an earlier problem was noted; other problems keep only the
    // first one found, for example "a//b" reports the empty component.
    if (component == "..") return "a \"..\" component would leave /flash";
    if (problem.empty() && component.empty()) problem = "an empty component (the installer refuses it)";
    if (problem.empty() && component == ".") problem = "a \".\" component (the installer refuses it)";
    start = end + 1;
  }
  // The entry-name rule and the state-path check run only when no component problem was found.
  if (problem.empty() && !validEntryName(name)) problem = "the installer refuses it";
  if (const layout::StatePath* state = layout::statePathOf(name); problem.empty() && state != nullptr)
    problem = std::string("it lies in ") + state->path + ", " + state->what + " (the installer refuses it)";
  return problem;
}

bool validPayloadName(const std::string& name) { return payloadNameProblem(name).empty(); }

bool parseRecord(std::string_view text, DependencyRecord& record, std::string* error) {
  // Words, with each run of operator characters a word of its own, so that
  // "system>=6.40" reads like "system >= 6.40".
  std::vector<std::string_view> fields;
  // Splits each word into runs of operator and non-operator characters, so "a=<1" gives "a", "=<",
  // "1", and "=<" is then refused as an unknown operator.
  for (std::string_view word : words(text)) {
    while (!word.empty()) {
      bool op = word.find_first_of("<>=") == 0;
      size_t length = op ? word.find_first_not_of("<>=") : word.find_first_of("<>=");
      if (length == std::string_view::npos) length = word.size();
      fields.push_back(word.substr(0, length));
      word.remove_prefix(length);
    }
  }
  auto isOperator = [](std::string_view word) { return word.find_first_of("<>=") == 0; };
  if (fields.empty() || isOperator(fields[0])) return fail(error, "expected a name");
  if (!checkName(fields[0], false, error)) return false;
  // All numbers start at zero, so a bound or priority that is not given stays zero.
  record = DependencyRecord{std::string(fields[0]), 0, 0, 0};
  bool haveMin = false, haveMax = false, havePriority = false;
  for (size_t i = 1; i < fields.size(); ++i) {
    std::string_view word = fields[i];
    if (word == "priority") {
      // "priority" needs a following word and may appear once; the number is a signed decimal
      // int32, so "-5" is accepted.
      if (havePriority || i + 1 == fields.size()) return fail(error, "expected: priority <number>");
      std::string_view number = fields[++i];
      int32_t priority = 0;
      auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), priority);
      if (ec != std::errc() || end != number.data() + number.size())
        return fail(error, "bad priority " + quoted(number));
      record.priority = priority;
      havePriority = true;
      continue;
    }
    if (!isOperator(word))
      return fail(error, "unexpected " + quoted(word) + " (expected >=, <=, = or priority)");
    if (word == "<" || word == ">")
      return fail(error, "version bounds are inclusive: use >= or <=, not " + quoted(word));
    if (word != ">=" && word != "<=" && word != "=") return fail(error, "unknown operator " + quoted(word));
    if (i + 1 == fields.size() || isOperator(fields[i + 1]))
      return fail(error, "expected a version after " + quoted(word));
    uint32_t code = 0;
    if (!parseVersion(fields[++i], code, error)) return false;
    // "=" sets both bounds: "= 7.1" makes the minimum and maximum equal. ">=" sets only the
    // minimum and "<=" only the maximum.
    bool setsMin = word != "<=";
    bool setsMax = word != ">=";
    // Any overlap is refused; for example ">= 1 = 2" fails because "=" sets the minimum again.
    if ((setsMin && haveMin) || (setsMax && haveMax)) return fail(error, "a bound is given twice");
    if (setsMin) {
      record.minVersion = code;
      haveMin = true;
    }
    if (setsMax) {
      record.maxVersion = code;
      haveMax = true;
    }
  }
  // Checked only after every word, because bounds may come in any order.
  if (haveMin && haveMax && record.minVersion > record.maxVersion)
    return fail(error, "the lower bound is above the upper bound");
  return true;
}

bool parseDescription(std::string_view text, std::string_view sourceName, DescriptionKind kind,
                      Description& out, std::string* error) {
  out = Description{};
  // The reset makes each unset field its default; the digest default is SHA-256.
  out.recipe.sha256 = true;
  std::set<Key> seen;
  size_t lineNumber = 0;
  auto failAt = [&](const std::string& message) {
    return fail(error, std::string(sourceName) + ":" + std::to_string(lineNumber) + ": " + message);
  };
  size_t pos = 0;
  // A last line with no newline is still read, and a trailing newline adds no extra line because
  // pos then equals the size.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++lineNumber;
    // Only whole lines are comments; a "#" inside a value stays part of it.
    if (line.empty() || line[0] == '#') continue;
    // The first colon splits key from value, so values may contain colons, as in "note: a: b".
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return failAt("expected \"key: value\"");
    std::string_view word = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    const KeyInfo* info = nullptr;
    for (const KeyInfo& k : kKeys)
      if (k.word == word) info = &k;
    if (info == nullptr) {
      std::string_view nearest = nearestKey(word, kind);
      return failAt("unknown key " + quoted(word) +
                    (nearest.empty() ? "" : " (did you mean " + quoted(nearest) + "?)"));
    }
    if (kind == DescriptionKind::Package ? !info->inPackage : !info->inBundle)
      return failAt(quoted(word) + " does not belong in a " +
                    (kind == DescriptionKind::Package ? "package" : "bundle") + " description");
    // seen holds only non-repeatable keys, which is enough for the name and version checks after
    // the loop.
    if (!info->repeatable && !seen.insert(info->key).second)
      return failAt(quoted(word) + " is given twice");
    if (value.empty() && !mayBeEmpty(info->key)) return failAt(quoted(word) + " needs a value");
    std::string message;
    if (!applyLine(info->key, value, out, &message)) return failAt(message);
    // payload.back() is the source applyLine just appended for this line.
    if (info->key == Key::File || info->key == Key::Files) out.payload.back().line = lineNumber;
    if (info->key == Key::BulkData) out.bulkDataLine = lineNumber;
    if (info->key == Key::Member) out.memberLines.push_back(lineNumber);
    // emplace keeps the first line of a repeated key.
    out.keyLines.emplace(std::string(word), lineNumber);
  }
  auto failWhole = [&](const std::string& message) {
    return fail(error, std::string(sourceName) + ": " + message);
  };
  if (!seen.count(Key::Name)) return failWhole("the description has no name");
  if (!seen.count(Key::Version)) return failWhole("the description has no version");
  if (kind == DescriptionKind::Bundle && out.members.empty())
    return failWhole("a bundle needs at least one member");
  // A bundle's own recipe is marked as a bundle header only after every check has passed.
  if (kind == DescriptionKind::Bundle) out.recipe.bundleHeader = true;
  return true;
}

}  // namespace vpk
