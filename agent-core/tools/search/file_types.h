#pragma once
// The built-in table of file types that a search can be narrowed to ("rust", "py", "cpp",
// ...): each row has one or two names and the file-name globs of its files.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/glob.h"

namespace qm::tools::search {

struct FileTypeRow {
  std::vector<std::string_view> names;
  std::vector<std::string_view> globs;
};

// Every row, in table order.
std::span<const FileTypeRow> file_type_table();

// The compiled globs of the named types, for matching file names; fails with
// "unrecognized file type: {name}" for a name the table does not hold.
class FileTypeMatcher {
 public:
  static std::expected<FileTypeMatcher, std::string> build(const std::vector<std::string>& names);
  bool matches(std::string_view file_name) const;

 private:
  std::vector<text::Glob> globs_;
};

}  // namespace qm::tools::search
