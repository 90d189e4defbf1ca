/*
 * Sends the catalogue stores' log lines to the shared logger at three levels under one target,
 * leaving the text untouched, so callers supply the sign and prefix.
 */
#include "src/db/catalog/store_support.h"

#include "src/services/logger.h"

namespace qm::catalog {

namespace {
constexpr std::string_view kCatalogCommonLogTarget = "quillmere_desktop_lib::db";
}

void log_info(const std::string& line) { qm::log::write(qm::log::Level::Info, kCatalogCommonLogTarget, line); }
void log_warn(const std::string& line) { qm::log::write(qm::log::Level::Warn, kCatalogCommonLogTarget, line); }
void log_error(const std::string& line) { qm::log::write(qm::log::Level::Error, kCatalogCommonLogTarget, line); }

}  // namespace qm::catalog
