// One readable text for a package record, so that tests compare whole
// records (and print a useful difference) instead of field after field.
#pragma once

#include <string>
#include <vector>

#include "model/package.h"

std::string describeRecords(const std::vector<DependencyRecord>& list);
// Every field the database and the loaders fill, one "field: value" per line.
std::string describePackage(const Package& package);
