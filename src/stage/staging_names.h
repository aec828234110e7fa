// The names of the installer's own temporary files: a staged file is
// "tmp" and six letters or digits (mkstemp's pattern); the copy of a move
// across file systems is ".tmp-" and sixteen hex digits derived from its
// target, so that a copy cut short by a power cut is found and reused by the
// next commit of the same target.
#pragma once

#include <string>

// True for the names createStagedFile gives its temporary files.
bool isStagingName(const std::string& path);

// The temporary copy of target: beside it, its name derived from the target.
std::string copyTempPath(const std::string& target);

// True for the names copyTempPath gives.
bool isCopyTempName(const std::string& path);
