#include "src/db/catalog/common.h"

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/core/logger.h"

namespace qm::catalog {

namespace {
constexpr std::string_view kTarget = "quillmere_desktop_lib::db";
// The namespace of the ids of seeded records and of name-derived catalogue rows.
constexpr std::string_view kStableIdNamespace = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
}

std::string time_text(Clock::time_point t) {
  return qm::format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
}

std::string new_id() { return qm::uuid_v7(); }

std::string stable_id(std::string_view name) { return qm::uuid_v5(kStableIdNamespace, name); }

void log_info(const std::string& line) { qm::log::write(qm::log::Level::Info, kTarget, line); }
void log_warn(const std::string& line) { qm::log::write(qm::log::Level::Warn, kTarget, line); }
void log_error(const std::string& line) { qm::log::write(qm::log::Level::Error, kTarget, line); }

}  // namespace qm::catalog
