/*
 * Tests an error code for the system category and EDEADLK, and wraps strerror's text.
 */
#include "platform/fs/os_error.h"

#include <cerrno>
#include <cstring>

namespace qm::fsys {

bool is_resource_deadlock(const std::error_code& ec) {
  return ec.category() == std::system_category() && ec.value() == EDEADLK;
}

std::string os_error(int err) { return std::strerror(err); }

}  // namespace qm::fsys
