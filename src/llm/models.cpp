#include "src/llm/models.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "src/llm/unicode_text.h"

namespace qm::llm {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string display_word(std::string_view word) {
  const std::string lower = unicode_lower(word);
  if (lower == "gpt" || lower == "oss") return unicode_upper(word);
  if (word.empty() || std::all_of(word.begin(), word.end(), is_ascii_digit)) return std::string(word);
  if (!is_ascii_digit(word.front())) return upper_first(word);
  // A word such as "8x7b" or "1.5b": a space before each run of digits that follows a letter,
  // so "8x7b" reads "8x 7b"; a digit after "." stays attached ("1.5b").
  std::string out;
  for (char c : word) {
    if (is_ascii_digit(c) && !out.empty() && !is_ascii_digit(out.back()) && out.back() != '.') out.push_back(' ');
    out.push_back(c);
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

OpenRouterModel named(std::string id) {
  OpenRouterModel m;
  m.name = model_display_name(id);
  m.id = std::move(id);
  return m;
}

}  // namespace

std::string model_display_name(std::string_view model_id) {
  const auto pieces = split(model_id, ':');
  std::string out;
  bool first = true;
  for (auto word : split(pieces[0], '-')) {
    if (!first) out.push_back(' ');
    first = false;
    out += display_word(word);
  }
  if (pieces.size() >= 2) {
    out.push_back(' ');
    out += unicode_upper(pieces[1]);
  }
  return out;
}

bool is_embedding_model(std::string_view model_id) {
  const std::string id = unicode_lower(model_id);
  if (id.starts_with("text-")) return true;
  if (id.find("embed") != std::string::npos) return true;
  for (std::string_view p : {"bge-", "e5-", "uae-", "gte-"})
    if (id.starts_with(p)) return true;
  for (std::string_view part :
       {"llm2vec", "retrieval", "jina-clip", "jina-embeddings", "voyage-", "rerank", "nomic-embed", "mxbai-embed"})
    if (id.find(part) != std::string::npos) return true;
  return false;
}

std::string anthropic_models_url(std::optional<std::string_view> base_url) {
  std::string_view base = base_url ? trim_unicode_space(*base_url) : std::string_view();
  if (base.empty()) base = kAnthropicPublicBase;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.ends_with("/v1")) base.remove_suffix(3);
  return std::string(base) + "/v1/models";
}

std::vector<OpenRouterModel> shape_openai_models(const std::vector<OpenAIModel>& models) {
  std::vector<OpenRouterModel> out;
  for (const auto& m : models)
    if (m.id.starts_with("gpt-")) out.push_back(named(m.id));
  return out;
}

std::vector<OpenRouterModel> shape_compatible_models(const std::vector<OpenAIModel>& models) {
  std::vector<OpenRouterModel> out;
  for (const auto& m : models)
    if (!is_embedding_model(m.id)) out.push_back(named(m.id));
  return out;
}

std::vector<OpenRouterModel> shape_ollama_models(const std::vector<OllamaModel>& models) {
  std::vector<OpenRouterModel> out;
  for (const auto& m : models) {
    if (is_embedding_model(m.name)) continue;
    auto entry = named(m.name);
    if (m.size) entry.description = fmt::format("Size: {:.2f} GB", static_cast<double>(*m.size) / 1073741824.0);
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<OpenRouterModel> shape_anthropic_models(const std::vector<AnthropicModel>& models) {
  std::vector<OpenRouterModel> out;
  for (const auto& m : models) {
    OpenRouterModel entry;
    entry.id = m.id;
    entry.name = m.display_name && !trim_unicode_space(*m.display_name).empty() ? *m.display_name
                                                                                : model_display_name(m.id);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace qm::llm
