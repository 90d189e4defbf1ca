#pragma once
// Shared by the agent runtime's tests: private folders, the process log, small file helpers.

#include "tests/db/log_capture.h"
#include "tests/support/temp_folder.h"

namespace qm::llm::testing {

using qm::db::testing::LogCapture;
using TempDir = qm::test::TempFolder;

using qm::test::read_file;
using qm::test::write_file;

}  // namespace qm::llm::testing
