#include "src/llm/tools/read_tool_factory.h"


#include "agent-core/judgment/permission/linked_files.h"
#include "agent-core/judgment/permission/path_policy.h"
#include "agent-core/tools/read/read_tool.h"
#include "platform/crypto/base64.h"
#include "src/llm/agent_builder.h"
#include "src/llm/llm.h"
#include "src/llm/references.h"
#include "src/web_fetch/raw_fetch.h"

namespace qm::llm {

namespace {

// The conversation's resolver behind the read tool's reference handle.
class ReferenceLookupOver final : public agent::read::ReferenceLookup {
 public:
  explicit ReferenceLookupOver(std::shared_ptr<const ReferenceResolver> r) : r_(std::move(r)) {}
  std::expected<std::filesystem::path, std::string> resolve(const std::string& reference) const override {
    return r_->resolve_reference(reference);
  }

 private:
  std::shared_ptr<const ReferenceResolver> r_;
};

}  // namespace

std::expected<std::string, std::string> ImageQuestioner::ask_about_image(std::string bytes, std::string mime_type,
                                                                         std::string question,
                                                                         const rt::CancellationToken& cancel) const {
  ModelMessage system{"system", kImageQuestionSystemPrompt, {}, {}, {}, {}, {}, {}};
  ModelMessage user{"user", std::move(question), {}, {}, {}, {}, {}, {}};
  user.images.push_back({crypto::base64_encode(bytes), std::move(mime_type)});
  const rt::CancellationToken limited = cancel.child(rt::deadline_in(time_limit_));
  auto r = run_one_shot_completion(model_, {system, user}, limited);
  if (cancel.is_cancelled()) return std::unexpected(std::string("the image question was stopped"));
  if (limited.timed_out() && (!r || limited.is_cancelled()))
    return std::unexpected(fmt::format("the vision model did not answer within {} s",
                                       std::chrono::duration_cast<std::chrono::seconds>(time_limit_).count()));
  if (!r) return std::unexpected(r.error());
  return std::move(r->content);
}

std::expected<agent::read::FetchedUrl, std::string> ReadUrlFetcher::fetch(const std::string& url,
                                                                          const rt::CancellationToken& cancel) const {
  auto r = web_fetch::raw_fetch(url, {}, cancel);
  if (!r) return std::unexpected(std::move(r.error()));
  agent::read::FetchedUrl out;
  out.body = std::move(r->body);
  out.content_type = std::move(r->content_type);
  out.url = std::move(r->url);
  return out;
}

agent::ToolHandle build_read_tool(const AgentConfig& config) {
  agent::read::ReadToolOptions o;
  o.workspace = config.project_root;
  o.vision = config.vision_service;
  o.model_supports_vision = config.model_accepts_images;
  o.url_fetcher = config.url_fetcher;
  // Sensitive files (keys, credentials, the application's own data) are refused by the path
  // policy before anything is read.
  o.block_reason = [](const std::string& path, const std::optional<std::filesystem::path>&) {
    return permission::read_block_reason(path);
  };
  // ...and so is another name (hard link) of such a file, judged by the opened file's identity.
  o.linked_block = permission::linked_read_block;
  if (config.reference_resolver) o.references = std::make_shared<ReferenceLookupOver>(config.reference_resolver);
  return std::make_shared<agent::read::ReadTool>(std::move(o));
}

}  // namespace qm::llm
