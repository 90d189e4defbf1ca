#pragma once
// Text out of Office Open XML files: Word documents as light Markdown, presentations slide by
// slide, and one bounded tab-separated window of a workbook sheet. Every reader works on the
// whole file in memory under fixed size limits, and refuses document type declarations, so a
// ZIP bomb or an entity bomb ends in an error instead of an exhausted machine.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qm::documents::office {

// The message of every office reader's failure.
struct OfficeError {
  std::string message;
};

template <class T>
using OfficeResult = std::expected<T, OfficeError>;

bool is_office_extension(std::string_view ext);
bool is_legacy_office_extension(std::string_view ext);
std::string legacy_office_message(std::string_view ext);

inline constexpr std::size_t kMaxEntries = 4096;
inline constexpr std::uint64_t kMaxEntryBytes = 67108864;
inline constexpr std::uint64_t kMaxPackageBytes = 268435456;
inline constexpr std::size_t kReadLimitChars = 400000;
inline constexpr std::size_t kOutputCapBytes = 1600000;

// The signature, entry-count and declared-size checks, before any part is read.
OfficeResult<void> check_ooxml_container(std::string_view bytes);

// The first 400,000 characters, and whether the text was cut.
std::pair<std::string, bool> truncate_to_read_limit(std::string text);

// Appends the expansion of "&{name};" met as its own reference.
void append_entity_reference(std::string& out, std::string_view name);

OfficeResult<std::string> extract_docx_text(std::string_view bytes);
OfficeResult<std::string> extract_pptx_text(std::string_view bytes);
OfficeResult<std::string> extract_xlsx_text(std::string_view bytes, const std::optional<std::string>& sheet,
                                            const std::optional<std::string>& range, bool formulas);

}  // namespace qm::documents::office
