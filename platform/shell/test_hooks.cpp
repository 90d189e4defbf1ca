#include "platform/shell/test_hooks.h"

#include <fcntl.h>
#include <unistd.h>

namespace qm::shell {

void wait_at_test_sync_rename_gate(const std::string& path) {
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

}  // namespace qm::shell
