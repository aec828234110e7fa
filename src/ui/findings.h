// The words of a finding: the one place that turns what the checks, the
// selection and the run found into the text the console shows.
#pragma once

#include <string>

#include "model/finding.h"

struct Console;

enum class FindingLevel { Info, Warning, Error };

// The console level a finding is shown at.
FindingLevel findingLevel(const Finding& finding);
// Its text, without the level's prefix.
std::string findingText(const Finding& finding);
// The name of a kind for machine-readable output ("missing_dependency"):
// stable, whatever the words of its text.
const char* findingKindName(FindingKind kind);
// Shows it on the console at its level.
void sayFinding(Console& console, const Finding& finding);
