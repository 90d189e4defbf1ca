#pragma once

namespace qm {

// Runs the whole program: builds the application, runs the set-up hook and the event loop
// (window or headless bridge), and returns the process exit status.
int run(int argc, char** argv);

}  // namespace qm
