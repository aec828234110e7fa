#include <iostream>

#include "cli/entry.h"

int main(int argc, char** argv) {
  // Standard input may carry a whole package file: read it through the
  // stream's own buffer, not one stdio call per byte.
  std::ios::sync_with_stdio(false);
  return runInstaller(argc, argv);
}
