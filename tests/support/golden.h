// Golden files: expected output kept whole under tests/golden/. Setting
// INSTALLER_ACCEPT_GOLDEN=1 rewrites the files from the actual output, so a
// deliberate change is one run and a review of the diff.
#pragma once

#include <string>

// Expects actual to equal the golden file tests/golden/<name>.
void expectGolden(const std::string& name, const std::string& actual);
