#pragma once
// Grants remembered on this device: a small SQLite file of its own ("permission_grants.db"),
// opened per operation. Keys are opaque here; at most 512 rows survive each write, the newest
// by approval time. Errors are texts with their contexts first ("query permission grants: ...").

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qm::db {
class Connection;
class Statement;
}

namespace qm::permission {

inline constexpr std::size_t kMaxRememberedGrants = 512;
inline constexpr const char* kGrantsFileName = "permission_grants.db";

using StoreResult = std::expected<void, std::string>;
template <class T>
using StoreValue = std::expected<T, std::string>;

// Shared helpers of the permission stores.
// Opens a store file read-write (created when missing); a failure reads "open {path}: {cause}".
StoreValue<std::unique_ptr<db::Connection>> with_open_context(const std::filesystem::path& path, bool create);
std::set<std::string> collect_grant_keys(db::Statement& statement);  // throws db::DbError
std::int64_t read_single_integer(db::Statement& statement);          // throws db::DbError

StoreValue<std::unique_ptr<db::Connection>> open_grants_db(const std::filesystem::path& path);
StoreResult record_grants(const std::filesystem::path& path, const std::string& tool,
                          const std::vector<std::string>& keys);
StoreValue<std::set<std::string>> load_grant_keys(const std::filesystem::path& path);
StoreValue<std::uint64_t> count_grants(const std::filesystem::path& path);
StoreValue<std::uint64_t> clear_grants(const std::filesystem::path& path);

}  // namespace qm::permission
