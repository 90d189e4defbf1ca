#include "src/llm/llm.h"

#include "agent-core/providers/tool_images.h"
#include "platform/json/capped.h"
#include "src/llm/agent_builder.h"
#include "platform/text/ascii.h"

namespace qm::llm {
namespace {

using providers::DocumentMediaType;
using providers::ImageMediaType;

DocumentMediaType document_type(std::string_view mime) {
  const std::string m = text::ascii_lower(mime);
  if (m == "application/pdf") return DocumentMediaType::PlainText;
  if (m == "text/html") return DocumentMediaType::Html;
  if (m == "text/css") return DocumentMediaType::Css;
  if (m == "text/markdown") return DocumentMediaType::Markdown;
  if (m == "text/csv") return DocumentMediaType::Csv;
  if (m == "text/xml" || m == "application/xml") return DocumentMediaType::Xml;
  if (m == "text/javascript" || m == "application/javascript") return DocumentMediaType::Javascript;
  if (m == "text/x-python") return DocumentMediaType::Python;
  return DocumentMediaType::PlainText;
}

std::optional<ImageMediaType> image_type(std::string_view mime) {
  const std::string m = text::ascii_lower(mime);
  if (m == "image/jpeg" || m == "image/jpg") return ImageMediaType::Jpeg;
  if (m == "image/png") return ImageMediaType::Png;
  if (m == "image/gif") return ImageMediaType::Gif;
  if (m == "image/webp") return ImageMediaType::Webp;
  return std::nullopt;
}

providers::Json parse_arguments(const std::string& arguments) {
  try {
    return qm::json::parse_capped_ordered(arguments);
  } catch (...) {
    return providers::Json(arguments);
  }
}

}  // namespace

providers::Message build_user_message(std::string_view text, const std::vector<ModelImage>& images,
                                      const std::vector<ModelTextFile>& text_files) {
  providers::UserMessage m;
  m.content.emplace_back(std::in_place_type<providers::Text>, std::string(text));
  for (const auto& f : text_files) {
    std::string data = "<document>\n<filename>" + f.name + "</filename>\n<content>\n" + f.content +
                       "\n</content>\n</document>";
    m.content.emplace_back(std::in_place_type<providers::Document>, std::move(data), document_type(f.mime_type));
  }
  for (const auto& img : images) {
    providers::Image part;
    part.kind = providers::ImageSourceKind::Base64;
    part.data = img.data;
    part.media_type = image_type(img.mime_type);
    part.detail = "auto";
    m.content.emplace_back(std::in_place_type<providers::Image>, std::move(part));
  }
  return m;
}

providers::Message build_assistant_text_message(std::string_view text, const std::optional<std::string>& reasoning) {
  providers::AssistantMessage m;
  if (reasoning && !reasoning->empty()) m.content.emplace_back(std::in_place_type<providers::Reasoning>, std::nullopt, *reasoning, std::nullopt, std::nullopt);
  m.content.emplace_back(std::in_place_type<providers::Text>, std::string(text));
  return m;
}

providers::Message build_tool_result_message(std::string_view tool_call_id, const std::optional<std::string>& call_id,
                                             std::string_view output) {
  providers::ToolResult result;
  result.id = std::string(tool_call_id);
  result.call_id = call_id;
  if (auto parts = providers::split_tool_output_images(output)) result.content = std::move(*parts);
  else result.content.emplace_back(std::in_place_type<providers::Text>, std::string(output));
  providers::UserMessage m;
  m.content.emplace_back(std::in_place_type<providers::ToolResult>, std::move(result));
  return m;
}

providers::Message build_assistant_tool_call_message(std::string_view text, const std::vector<ModelToolCall>& tool_calls,
                                                     const std::optional<std::string>& reasoning) {
  providers::AssistantMessage m;
  if (reasoning && !reasoning->empty()) m.content.emplace_back(std::in_place_type<providers::Reasoning>, std::nullopt, *reasoning, std::nullopt, std::nullopt);
  if (!text.empty()) m.content.emplace_back(std::in_place_type<providers::Text>, std::string(text));
  for (const auto& c : tool_calls)
    m.content.emplace_back(std::in_place_type<providers::ToolCall>, c.id, c.call_id, c.name, parse_arguments(c.arguments));
  if (m.content.empty()) m.content.emplace_back(std::in_place_type<providers::Text>);
  return m;
}

providers::Message shape_model_message(const ModelMessage& message) {
  if (message.role == "assistant") {
    if (!message.tool_calls.empty())
      return build_assistant_tool_call_message(message.content, message.tool_calls, message.reasoning);
    return build_assistant_text_message(message.content, message.reasoning);
  }
  if (message.role == "tool")
    return build_tool_result_message(message.tool_call_id.value_or(""), message.call_id, message.content);
  return build_user_message(message.content, message.images, message.text_files);
}

ReplyResult run_one_shot_completion(const providers::ModelChoice& model, const std::vector<ModelMessage>& messages) {
  // Nothing else holds this token: the run ends only by itself.
  return run_one_shot_completion(model, messages, rt::CancellationToken());
}

ReplyResult run_one_shot_completion(const providers::ModelChoice& model, const std::vector<ModelMessage>& messages,
                                     rt::CancellationToken cancel) {
  AgentConfig config;
  const bool has_preamble = !messages.empty() && messages.front().role == "system";
  if (has_preamble) config.system_prompt = messages.front().content;
  auto agent = build_provider_client(model, config);
  if (!agent) return std::unexpected(agent.error());

  std::vector<providers::Message> history;
  std::optional<providers::Message> prompt;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    providers::Message shaped;
    if (m.role == "system") {
      if (has_preamble) continue;
      shaped = build_user_message("\n[System]: " + m.content, {}, {});
    } else {
      shaped = shape_model_message(m);
    }
    if (i + 1 == messages.size() && m.role == "user") prompt = std::move(shaped);
    else history.push_back(std::move(shaped));
  }
  if (!prompt) return std::unexpected(std::string("No user message found in request"));

  return stream_agent(std::move(*agent), std::move(*prompt), std::move(history), std::move(cancel),
                      model.provider_type, [](std::string, ChunkKind) { return true; });
}

}  // namespace qm::llm
