#pragma once
// Fetch results as stored: a row of fetch_results, and the page's Markdown under the
// attachments folder as "fetch/{content hash}.md", written once per content.

#include <expected>
#include <filesystem>
#include <string>

#include "src/db/conversations/records.h"

namespace qm::db {
class Connection;
}

namespace qm::web_fetch {

// Inserts the row as given (id and times included).
void insert_fetch_result(db::Connection& conn, const db::FetchResult& row);

struct StoredContent {
  std::string storage_path;  // "fetch/{hash}.md", relative to the attachments folder
  std::string content_hash;  // BLAKE3, 64 lower-case hex characters
};

// Writes `text` under its hash unless that file is already there.
std::expected<StoredContent, std::string> store_fetch_content(const std::filesystem::path& attachments_dir,
                                                              std::string_view text);

// The stored text of a row's path; only plain relative paths inside the folder are read.
std::expected<std::string, std::string> read_fetch_content(const std::filesystem::path& attachments_dir,
                                                           std::string_view storage_path);

}  // namespace qm::web_fetch
