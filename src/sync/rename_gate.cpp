#include "src/sync/rename_gate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qm::sync {

namespace {

void wait_at_gate(const std::string& path) {
  // Blocks until the test reads; fails at once when there is no FIFO (no gate now).
  const int arrived = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (arrived < 0) return;
  static constexpr char kLine[] = "at-rename\n";
  (void)!::write(arrived, kLine, sizeof kLine - 1);
  ::close(arrived);
  const int go = ::open((path + ".go").c_str(), O_RDONLY | O_CLOEXEC);
  if (go < 0) return;
  char buf[64];
  while (::read(go, buf, sizeof buf) > 0) {
  }
  ::close(go);
}

}  // namespace

void arm_test_rename_gate(SyncEngine& engine) {
  const char* v = std::getenv("QUILLMERE_TEST_SYNC_RENAME_GATE");
  if (v == nullptr || *v == '\0') return;
  // The engine's hook runs once; this one arms itself again for the next publication.
  engine.set_before_rename([&engine, path = std::string(v)] {
    wait_at_gate(path);
    arm_test_rename_gate(engine);
  });
}

}  // namespace qm::sync
