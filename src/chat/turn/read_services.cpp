/*
 * Fills the agent's options for the read tool, one service at a time. A failed vision lookup is
 * logged and the remaining services are still set up. The reference resolver comes last because a
 * missing attachments folder ends the function there.
 */
#include "src/chat/turn/read_services.h"

#include <algorithm>

#include "src/services/logger.h"
#include "src/llm/references.h"
#include "src/llm/tools/read_tool_factory.h"

namespace qm::chat {

namespace {
constexpr std::string_view kReadServicesLogTarget = "quillmere_desktop_lib::commands::chat::agent_streaming";
}

void set_up_read_services(const ReadServicesInput& in, llm::AgentConfig& options) {
  const auto& ids = in.turn_tool_ids;
  if (std::find(ids.begin(), ids.end(), "builtin-read") == ids.end()) return;

  // A model the catalogue does not list counts as taking images.
  const bool accepts_images = in.supports_vision.value_or(true);
  std::optional<ModelChoice> vision;
  // The block covers both getting the connection and the lookup. An exception leaves the vision
  // model empty, so control falls through to the metadata-only case, and the connection's handle
  // goes out of scope before the later steps.
  try {
    auto conn = in.pools.main->acquire();
    vision = resolve_vision_model(*conn, in.conversation_model, accepts_images);
  } catch (const std::exception& e) {
    qm::log::warn(kReadServicesLogTarget, "⚠️ [agent_streaming] Vision model lookup failed: {}", e.what());
  }
  if (vision) {
    options.vision_service = std::make_shared<llm::ImageQuestioner>(std::move(*vision));
  } else {
    qm::log::info(kReadServicesLogTarget, "👁️ [agent_streaming] No vision model for image questions; metadata fallback only");
  }
  // Set whether or not a vision model was found: it describes the conversation's own model.
  options.model_accepts_images = accepts_images;
  if (std::find(ids.begin(), ids.end(), "builtin-web-fetch") != ids.end())
    options.url_fetcher = std::make_shared<llm::ReadUrlFetcher>();
  // By this point the other services are in place, so returning here costs only the resolver.
  if (!in.attachments_dir) {
    qm::log::warn(kReadServicesLogTarget, "⚠️ [agent_streaming] Attachment references unavailable: {}", in.attachments_dir.error());
    return;
  }
  options.reference_resolver = std::make_shared<llm::ConversationReferenceResolver>(
      in.conversation_id, *in.attachments_dir, in.tool_output_dir, in.pools);
}

}  // namespace qm::chat
