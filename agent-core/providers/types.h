#pragma once
// The provider-neutral request and answer model that every dialect converts from and to.
// It is deliberately small: only what the agent runtime puts into a request and what a
// provider can send back (text, reasoning, tool calls, usage, stop reason).

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/providers/sampling.h"

namespace qm::providers {

// The log target of the provider layer's own records (dropped parts of a request, error answers).
inline constexpr std::string_view kProvidersLogTarget = "quillmere_agent_core::providers";

// Ordered, so that request bodies and raw answers keep the order their fields were written in.
using Json = nlohmann::ordered_json;

enum class ImageMediaType { Jpeg, Png, Gif, Webp, Heic, Heif, Svg };

// "image/jpeg", "image/png", ... for each media type.
std::string_view image_mime(ImageMediaType type);

enum class ImageSourceKind { Url, Base64, Raw, String, Unknown };

struct Image {
  ImageSourceKind kind = ImageSourceKind::Base64;
  std::string data;  // the URL, base64 text, raw bytes or plain string, by `kind`
  std::optional<ImageMediaType> media_type;
  std::optional<std::string> detail;  // "auto", "low", "high"
  std::optional<Json> additional_params;
};

struct Text {
  std::string text;
};

enum class DocumentMediaType { PlainText, Html, Css, Markdown, Csv, Xml, Javascript, Python, Pdf };

struct Document {
  std::string data;  // plain text, not base64
  DocumentMediaType media_type = DocumentMediaType::PlainText;
};

// A part of a kind this layer does not interpret (audio, video, ...); passed through as is.
struct OtherPart {
  Json value;
};

using ToolResultContent = std::variant<Text, Image, OtherPart>;

struct ToolResult {
  std::string id;
  std::optional<std::string> call_id;
  std::string name;  // empty when the runtime recorded none
  std::vector<ToolResultContent> content;
};

using UserContent = std::variant<Text, Image, ToolResult, Document, OtherPart>;

struct Reasoning {
  std::optional<std::string> id;
  std::string text;
  std::optional<std::string> signature;  // Anthropic thinking signature
  std::optional<std::string> encrypted;  // opaque reasoning the provider wants back (redacted / encrypted)
};

struct ToolCall {
  std::string id;
  std::optional<std::string> call_id;
  std::string name;
  Json arguments = Json::object();
};

using AssistantContent = std::variant<Text, Reasoning, ToolCall>;

struct UserMessage {
  std::vector<UserContent> content;
};

struct AssistantMessage {
  std::optional<std::string> id;
  std::vector<AssistantContent> content;
};

using Message = std::variant<UserMessage, AssistantMessage>;

// The JSON schema of a tool's arguments. A schema is never changed once made, so copies share
// one value: a tool whose schema is built once hands it to every run without copying its tree.
class ToolSchema {
 public:
  ToolSchema() : value_(empty()) {}  // {}
  ToolSchema(Json value) : value_(std::make_shared<const Json>(std::move(value))) {}
  explicit ToolSchema(std::shared_ptr<const Json> shared) : value_(std::move(shared)) {}

  const Json& operator*() const { return *value_; }
  const Json* operator->() const { return value_.get(); }
  friend bool operator==(const ToolSchema& a, const ToolSchema& b) { return *a == *b; }

 private:
  static const std::shared_ptr<const Json>& empty() {
    static const auto none = std::make_shared<const Json>(Json::object());
    return none;
  }
  std::shared_ptr<const Json> value_;
};

struct ToolDefinition {
  std::string name;
  std::string description;
  ToolSchema parameters;
};

// The tools a request offers. Copies share one list, so that every step of a run hands the
// same definitions to its request without copying their schemas; changing a list that is
// shared copies it first.
class ToolDefinitions {
 public:
  using value_type = ToolDefinition;
  using const_iterator = std::vector<ToolDefinition>::const_iterator;

  ToolDefinitions() = default;
  ToolDefinitions(std::vector<ToolDefinition> items)
      : items_(std::make_shared<std::vector<ToolDefinition>>(std::move(items))) {}
  ToolDefinitions(std::initializer_list<ToolDefinition> items) : ToolDefinitions(std::vector<ToolDefinition>(items)) {}

  const std::vector<ToolDefinition>& list() const {
    static const std::vector<ToolDefinition> none;
    return items_ ? *items_ : none;
  }
  bool empty() const { return list().empty(); }
  std::size_t size() const { return list().size(); }
  const_iterator begin() const { return list().begin(); }
  const_iterator end() const { return list().end(); }
  const ToolDefinition& operator[](std::size_t i) const { return list()[i]; }

  void push_back(ToolDefinition d) { own().push_back(std::move(d)); }
  void clear() { items_.reset(); }

 private:
  std::vector<ToolDefinition>& own() {
    if (!items_)
      items_ = std::make_shared<std::vector<ToolDefinition>>();
    else if (items_.use_count() > 1)
      items_ = std::make_shared<std::vector<ToolDefinition>>(*items_);
    return *items_;
  }

  // Never changed while another copy holds it (see own()).
  std::shared_ptr<std::vector<ToolDefinition>> items_;
};

struct ToolChoice {
  enum class Kind { Auto, None, Required, Specific };
  Kind kind = Kind::Auto;
  std::vector<std::string> names;  // Specific only
};

struct CompletionRequest {
  std::optional<std::string> preamble;
  std::vector<Message> chat_history;
  ToolDefinitions tools;
  std::optional<ToolChoice> tool_choice;
  // Each dialect sends the settings its provider takes and logs the others.
  SamplingSettings sampling;
  std::optional<Json> output_schema;
};

// The seven counters the agent runtime reads.
struct Usage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t total_tokens = 0;
  std::uint64_t cached_input_tokens = 0;
  std::uint64_t cache_creation_input_tokens = 0;
  std::uint64_t tool_use_prompt_tokens = 0;
  std::uint64_t reasoning_tokens = 0;
  bool operator==(const Usage&) const = default;
};

struct CompletionResponse {
  std::vector<AssistantContent> choice;
  Usage usage;
  std::optional<std::string> stop_reason;  // as the provider wrote it
  bool stopped_at_max_tokens = false;
  Json raw;
};

// Items of a streamed answer, in arrival order.
struct TextDelta {
  std::string text;
};
struct ReasoningDelta {
  std::optional<std::string> id;
  std::string text;
};
struct ReasoningItem {
  Reasoning reasoning;
};
struct ToolCallItem {
  ToolCall call;
};
struct FinalItem {
  Usage usage;
  std::optional<std::string> stop_reason;
  bool stopped_at_max_tokens = false;
  Json raw;
};

using StreamItem = std::variant<TextDelta, ReasoningDelta, ReasoningItem, ToolCallItem, FinalItem>;

}  // namespace qm::providers
