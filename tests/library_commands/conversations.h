#pragma once
// The set-up a turn through the headless bridge starts from: a conversation row of its own,
// with the settings the window would give it (enabled tools, permission mode, working folder),
// and the send_message arguments that point the turn at a scripted model.

#include <string>

#include <nlohmann/json.hpp>

namespace qm::library_test {

// Inserts conversation `id` (titled `title`) through the program's database and applies
// `settings` to it with update_conversation_settings. `Program` is the bridge, or another
// handle with db() and ok(command, args).
template <class Program>
void add_conversation(Program& p, const std::string& id, const nlohmann::ordered_json& settings,
                      const std::string& title = "Chat") {
  p.db().execute(
      "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
      "(?1, ?2, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
      id, title);
  p.ok("update_conversation_settings", nlohmann::ordered_json{{"conversationId", id}, {"req", settings}});
}

// send_message's arguments for a turn of model "m" served by an OpenAI-style server at
// `base_url` (a fake provider's).
inline nlohmann::ordered_json turn_args(const std::string& conversation_id, const std::string& content,
                                        const std::string& base_url) {
  return {{"conversationId", conversation_id}, {"content", content}, {"provider", "lmstudio"}, {"model", "m"},
          {"baseUrl", base_url}};
}

}  // namespace qm::library_test
