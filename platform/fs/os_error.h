#pragma once
// Classification of operating-system errors that callers act on by meaning rather than by
// number, since the numbers differ between systems.

#include <string>
#include <system_error>

namespace qm::fsys {

// The resource-deadlock error (EDEADLK): a cloud drive's file provider answers a write with it
// while it is busy with the folder. The raw number is 11 on macOS and 35 on Linux, where 11 is
// EAGAIN, so the test is by name, never by number.
bool is_resource_deadlock(const std::error_code& ec);

// The system's text for an errno value.
std::string os_error(int err);

}  // namespace qm::fsys
