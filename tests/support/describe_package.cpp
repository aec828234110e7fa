/*
 * Renders dependency records and whole package records as text, one string per package, so a test
 * compares a single value and a failure prints the whole difference.
 */
#include "support/describe_package.h"

// Each record becomes "name min max priority" in decimal, joined by ", "; an empty list gives an
// empty string.
std::string describeRecords(const std::vector<DependencyRecord>& list) {
  std::string text;
  for (const DependencyRecord& d : list) {
    if (!text.empty()) text += ", ";
    text += d.name + " " + std::to_string(d.minVersion) + " " + std::to_string(d.maxVersion) + " " +
            std::to_string(d.priority);
  }
  return text;
}

std::string describePackage(const Package& p) {
  std::string files;
  for (const std::string& f : p.files) files += " " + f;
  // The single bundle record is wrapped in a one-element list to reuse the record format; booleans
  // print as 0 or 1, and the action as its integer value.
  return "name: " + p.name + "\nversion: " + std::to_string(p.version) + " " +
         std::to_string(p.buildTime) + "\ndepends: " + describeRecords(p.depends) +
         "\nprovides: " + describeRecords(p.provides) + "\nconflicts: " +
         describeRecords(p.conflicts) + "\nbundle: " + describeRecords({p.bundle}) +
         "\nisBundle: " + std::to_string(p.isBundle) + "\nfiles:" + files +
         "\ndisabled: " + std::to_string(p.disabled) + " userSet: " + std::to_string(p.userSet) +
         " action: " + std::to_string(static_cast<int>(p.action)) + "\n";
}
