#include "platform/fs/os_error.h"

#include <cerrno>

namespace qm::fsys {

bool is_resource_deadlock(const std::error_code& ec) {
  return ec.category() == std::system_category() && ec.value() == EDEADLK;
}

}  // namespace qm::fsys
