/*
 * Sends a line to the platform logger as an argument, not as a format string, or drops it where
 * that header does not exist.
 */
#include "agent-core/tools/search/search_log.h"

#if __has_include("platform/log/log.h")
#include "platform/log/log.h"
#endif

namespace qm::tools::search {

void log_info(std::string_view target, const std::string& line) {
#if __has_include("platform/log/log.h")
  qm::log::info(target, "{}", line);
#else
  (void)target;
  (void)line;
#endif
}

}  // namespace qm::tools::search
