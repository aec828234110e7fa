// Runs test code with a FakeRoot as "/": the code runs in a forked child that
// changed its root, so system code working on absolute paths ("/flash/var/pdb/",
// "/ram/pdb/") touches only the fake root. The text the code returns comes back
// to the caller, which makes its assertions there.
#pragma once

#include <functional>
#include <string>

#include "support/fake_root.h"

// The returned text, or "<child failed: ...>" when the child could not change
// its root or did not finish.
std::string callInRoot(const FakeRoot& root, const std::function<std::string()>& body);
