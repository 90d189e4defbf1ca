#pragma once
// The record that hands one chat turn from the command that accepted it to its background
// task, and the turn's place in the registry of running generations.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "agent-core/providers/model_choice.h"
#include "src/commands/chat/inputs.h"
#include "src/state/app_state.h"
#include "src/state/managed.h"

namespace qm::commands::chat {

// A conversation's entry in the registry of running generations, owned by whoever runs the
// turn at the moment (the command, then its task). Checking and registering happen under one
// lock, so two commands for one conversation can never both start a turn. The entry is removed
// when the owner goes away, however that happens (an early error, an exception, the task's
// end); a removal only takes out this registration, never a newer one.
class GenerationEntry {
 public:
  // Registers a fresh token for the conversation; nothing when one is already running
  // (the error text is the registry's refusal).
  static std::expected<GenerationEntry, std::string> register_turn(const state::AppState& st,
                                                                   const std::string& conversation_id);
  GenerationEntry(GenerationEntry&&) noexcept = default;
  GenerationEntry& operator=(GenerationEntry&&) noexcept;
  ~GenerationEntry();

  // The handle the registry holds: stopping it is what the stop command does.
  const std::stop_source& token() const { return token_; }
  // Removes the entry now (it is also removed on destruction).
  void release();

 private:
  GenerationEntry() = default;
  std::shared_ptr<state::ActiveGenerations> registry_;
  std::string conversation_id_;
  std::stop_source token_{std::nostopstate};
};

// The values of one turn, as the command read them.
struct ChatRequest {
  state::AppState state;
  std::shared_ptr<AppHandle> app;
  std::string conversation_id;
  std::string content;
  qm::providers::ModelChoice model;
  std::optional<bool> include_history;
  std::optional<std::string> system_prompt;
  std::optional<std::string> user_prompt;
  std::optional<std::string> model_db_id;
  std::optional<std::string> assistant_db_id;
  std::optional<std::vector<std::string>> urls_to_fetch;
  std::optional<std::vector<ImageAttachmentInput>> images;
  std::optional<std::vector<FileAttachmentInput>> files;
  bool search_enabled = false;
  std::string user_message_id;
  std::shared_ptr<GenerationEntry> generation;  // never null once launched
  std::optional<ParameterOverrides> parameter_overrides;
  std::optional<std::int64_t> context_message_count;
  bool use_provider_defaults = false;
  bool disable_tools = false;
  std::optional<std::vector<std::string>> reuse_fetch_result_ids;
  bool is_regenerate = false;
  std::vector<std::string> reuse_attachment_ids;
};

}  // namespace qm::commands::chat
