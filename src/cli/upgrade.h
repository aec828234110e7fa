// The upgrade run: installs the uploaded or downloaded package files on top
// of the installed packages, all or nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/package.h"
#include "resolve/run_decision.h"
#include "stage/manifest.h"

struct Console;

// What an upgrade run finds and decides before it reads a payload: the
// package files in the order found, the rules it runs by (flags with
// AllowDowngrade when the downgrade marker allows it) and its decisions.
struct UpgradeChoice {
  std::vector<std::unique_ptr<PackageFile>> files;
  RunRules rules;
  RunDecision decision;
};

// The first steps of upgradeDriver over set (its scheduled actions carried
// out), with the same arguments: the broken package files found are said on
// the console.
UpgradeChoice decideUpgrade(Console& console, const PackageSet& set, uint32_t flags,
                            const std::string& packageDirectory = {},
                            const std::optional<std::string>& downgradeMarker = std::nullopt);

// Installs every package file found, in dependency order, and makes sure that
// each name served before is still served by an enabled package. Returns the
// records of the installed files; on any failure the manifest is discarded
// (including what was staged before), the result is empty and failed, when
// given, is set. packageDirectory, when given (ending with "/"), is where
// the package files are found instead of the download and upload folders;
// downgradeMarker, when given, is what the downgrade marker is taken to
// hold instead of looking at it (a dry run's way to try one).
std::vector<PackageInfo> upgradeDriver(Console& console, PackageSet& set, Manifest& manifest,
                                       uint32_t flags, bool* failed = nullptr,
                                       const std::string& packageDirectory = {},
                                       const std::optional<std::string>& downgradeMarker = std::nullopt);
