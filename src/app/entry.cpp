#include "src/app/entry.h"

#include <cstdio>

namespace qm {

int run(int, char**) {
  std::puts("Quillmere 0.1.0");
  return 0;
}

}  // namespace qm
