#pragma once
// Questions about the machine the interface runs on.

#include <string>
#include <vector>

namespace qm::commands {

// The user's preferred interface languages, most preferred first ("en-US", "de-DE").
// Read from LANGUAGE, LC_ALL, LC_MESSAGES and LANG; never fails (empty when none is set).
std::vector<std::string> system_locales();

// Whether a Chrome-family browser can be found: $CHROME naming an existing path, or one of the
// known program names on PATH.
bool chrome_available();

}  // namespace qm::commands
