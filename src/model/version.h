// Version codes (major, minor, release type letter, build; one byte each from
// the most significant) and the texts that name packages in messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct DependencyRecord;
class PackageInfo;
class Package;

constexpr uint32_t makeVersion(unsigned major, unsigned minor, char type, unsigned build) {
  return (static_cast<uint32_t>(major & 0xFF) << 24) | (static_cast<uint32_t>(minor & 0xFF) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(type)) << 8) | (build & 0xFF);
}

// Text form of a version code ("6.45.9", "6.45", "7.1beta3", "7.0rc"). The
// result lives in one buffer that the next call overwrites.
const char* versionText(uint32_t version);

// The code of a version text as versionText writes it: major "." minor, then
// "." build for a final release ("6.45.9"; "6.45" is build 0), or "alpha",
// "beta" or "rc" with an optional build ("7.1beta3", "7.0rc"). Each number is
// decimal, 0 to 255. False for anything else; version is then unchanged.
[[nodiscard]] bool parseVersionText(std::string_view text, uint32_t& version);

// name "-" versionText(version)
std::string packageText(const PackageInfo& package);
// name alone when minVersion is 0, else name "-" versionText(minVersion)
std::string refText(const DependencyRecord& ref);
// the bundle's refText for a bundle member, else packageText
std::string packageLabel(const Package& package);
