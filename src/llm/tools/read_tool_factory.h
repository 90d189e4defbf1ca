#pragma once
// The read tool as the agent builder makes it, with the services a turn gives it: a vision
// model for image questions, a URL fetcher, and the conversation's reference resolver.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "agent-core/agent/tool.h"
#include "agent-core/providers/model_choice.h"
#include "agent-core/tools/read/services.h"

namespace qm::llm {

struct AgentConfig;
class ReferenceResolver;

// How long one image question may wait for the vision model.
inline constexpr std::chrono::seconds kImageQuestionTimeLimit{120};

// Asks one vision model about one image: a fixed system message, the question and the image,
// one completion without tools; the answer is the reply text alone. A question ends at once
// when its caller's token is cancelled (a stopped turn), and fails once the time limit passes,
// saying so.
class ImageQuestioner final : public agent::read::VisionHelper {
 public:
  explicit ImageQuestioner(providers::ModelChoice model,
                           std::chrono::milliseconds time_limit = kImageQuestionTimeLimit)
      : model_(std::move(model)), time_limit_(time_limit) {}

  std::expected<std::string, std::string> ask_about_image(std::string bytes, std::string mime_type,
                                                          std::string question,
                                                          const rt::CancellationToken& cancel) const override;

 private:
  providers::ModelChoice model_;
  std::chrono::milliseconds time_limit_;
};

inline constexpr const char* kImageQuestionSystemPrompt =
    "You analyze images on behalf of a chat assistant. Answer the user's question about the image accurately and "
    "concisely, in the same language as the question. Describe only what is visible; state uncertainty explicitly "
    "instead of guessing. If the image cannot be interpreted (corrupt, blank, unsupported), say so.";

// One GET of an http(s) URL for the read tool: the plain fetch of web fetch (30 s in all,
// 10 s to connect, up to 10 redirects, a 20 MiB body limit, no private network behind a public
// address); no log lines and no second attempt.
class ReadUrlFetcher final : public agent::read::UrlFetcher {
 public:
  std::expected<agent::read::FetchedUrl, std::string> fetch(const std::string& url,
                                                            const rt::CancellationToken& cancel) const override;
};

// The read tool of a turn, with the services the configuration holds.
agent::ToolHandle build_read_tool(const AgentConfig& config);

}  // namespace qm::llm
