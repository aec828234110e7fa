// Who owns which path among the installed packages, for the words of a
// clash the commit finds.
#pragma once

#include <string>

#include "stage/clash.h"

class PackageSet;

class PackageOwners : public PathOwners {
 public:
  explicit PackageOwners(const PackageSet& set) : set_(set) {}
  // The first package of the set that owns path.
  std::string ownerOf(const std::string& path) const override;
  // A path below folder that a package of the set owns.
  std::string ownedBelow(const std::string& folder) const override;

 private:
  const PackageSet& set_;
};
