#pragma once
// The read tool's services for one turn: a vision model for image questions, whether the
// conversation's model takes images, a URL fetcher when web fetch is on, and the resolver of
// the conversation's attachment and tool-output references.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/chat/aux_models/aux_models.h"
#include "src/db/sqlite/init.h"
#include "src/llm/agent_builder.h"

namespace qm::chat {

struct ReadServicesInput {
  ModelChoice conversation_model;
  // The catalogue's vision capability of the conversation model; none when it does not list it.
  std::optional<bool> supports_vision;
  std::vector<std::string> turn_tool_ids;
  std::string conversation_id;
  std::optional<std::filesystem::path> tool_output_dir;
  db::DbPools pools;
  // The attachments folder, or why it could not be located.
  std::expected<std::filesystem::path, std::string> attachments_dir;
};

// Sets vision_service, model_accepts_images, url_fetcher and reference_resolver of `options`
// when "builtin-read" is among the turn's tool ids; touches nothing otherwise. Never fails.
void set_up_read_services(const ReadServicesInput& input, llm::AgentConfig& options);

}  // namespace qm::chat
