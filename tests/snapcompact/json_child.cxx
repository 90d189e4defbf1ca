// Builds a compact snapshot of its standard input for the provider named by argv[1] and writes
// the archive's JSON to standard output (nothing when no archive results).
#include <iostream>
#include <iterator>
#include <string>

#include "agent-core/snapcompact/archive.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto archive = qm::snapcompact::build_snapcompact_archive(text, argv[1]);
  if (archive) std::cout << qm::snapcompact::to_json(*archive);
  return 0;
}
