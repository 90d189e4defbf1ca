#pragma once
// Shared helpers of the application tests: the process-wide logger, started once into a folder
// whose file the tests read back.

#include <string>

#include "tests/support/temp_folder.h"

namespace qm::test {

// The text the shared test logger has written so far.
std::string logged_text();

}  // namespace qm::test
