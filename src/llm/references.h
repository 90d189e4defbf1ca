#pragma once
// Conversation references that the read tool accepts: "attachment://NAME" (the last component
// of a stored attachment's storage path) and "tool-output://NAME" (a file of the conversation's
// saved tool output). A reference resolves to a local file inside its folder, or to an error
// text that the read tool hands to the model.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/db/sqlite/init.h"

namespace qm::llm {

using ReferenceResult = std::expected<std::filesystem::path, std::string>;

// The read tool's interface for references.
class ReferenceResolver {
 public:
  virtual ~ReferenceResolver() = default;
  virtual ReferenceResult resolve_reference(std::string reference) const = 0;
};

// The scheme before the first "://": lowercase ASCII letter first, then lowercase letters,
// digits, "+", "-" or "."; something must follow the "://"; "http", "https" and "file" never count.
std::optional<std::string> split_reference_scheme(std::string_view text);

// The name after "SCHEME://", trimmed of Unicode white space: one path component (not empty,
// not "." or "..", no "/", "\" or NUL), or none.
std::optional<std::string> reference_name(std::string_view text, std::string_view scheme);

// The attachment branch: the first attachment of the conversation whose storage path ends in
// the name, if its file is on this device.
ReferenceResult resolve_attachment_reference(db::Pool& pool, const std::string& conversation_id,
                                             const std::filesystem::path& attachments_dir,
                                             const std::string& reference);

class ConversationReferenceResolver final : public ReferenceResolver {
 public:
  ConversationReferenceResolver(std::string conversation_id, std::filesystem::path attachments_dir,
                                std::optional<std::filesystem::path> tool_output_dir, db::DbPools pools)
      : conversation_id_(std::move(conversation_id)),
        attachments_dir_(std::move(attachments_dir)),
        tool_output_dir_(std::move(tool_output_dir)),
        pools_(std::move(pools)) {}

  ReferenceResult resolve_reference(std::string reference) const override;

 private:
  std::string conversation_id_;
  std::filesystem::path attachments_dir_;
  std::optional<std::filesystem::path> tool_output_dir_;
  db::DbPools pools_;
};

}  // namespace qm::llm
