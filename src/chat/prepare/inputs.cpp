/*
 * Reads attached files and images out of a command's JSON arguments, measures how much text they
 * carry, and renders optional values for log lines. The size check takes two steps:
 * attachment_bytes gives the total, and check_attachment_size turns a total over the limit into
 * the refusal text. The log renderings share one helper, `some`, which writes the None or
 * Some(...) around a value.
 */
#include "src/chat/prepare/inputs.h"

#include <fmt/core.h>

#include "platform/text/debug_quote.h"

namespace qm::chat {

FileAttachmentInput FileAttachmentInput::read_json(qm::json::Record& r) {
  FileAttachmentInput f;
  f.name = r.req<std::string>("name");
  // Absent content is empty text, but a JSON null is refused: only base64 may be null.
  f.content = r.or_default<std::string>("content");
  f.base64 = r.or_default<std::optional<std::string>>("base64");
  f.mime_type = r.req<std::string>("mimeType");
  return f;
}

ImageAttachmentInput ImageAttachmentInput::read_json(qm::json::Record& r) {
  ImageAttachmentInput i;
  i.name = r.req<std::string>("name");
  i.base64 = r.req<std::string>("base64");
  i.mime_type = r.req<std::string>("mimeType");
  return i;
}

// Base64 is counted as the text that was sent, not as decoded bytes, so 3 file bytes count as 4. A
// file that carries both extracted text and base64 counts with both; an absent list adds nothing.
std::uint64_t attachment_bytes(const std::optional<std::vector<ImageAttachmentInput>>& images,
                               const std::optional<std::vector<FileAttachmentInput>>& files) {
  std::uint64_t total = 0;
  if (images)
    for (const auto& i : *images) total += i.base64.size();
  if (files)
    for (const auto& f : *files) total += f.content.size() + (f.base64 ? f.base64->size() : 0);
  return total;
}

std::optional<std::string> check_attachment_size(std::uint64_t total) {
  // The limit itself still passes; one byte more is refused.
  if (total <= kAttachmentLimitBytes) return std::nullopt;
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // Both figures are whole MiB, rounded down: a total of 250.9 MiB prints as 250.
  return fmt::format(
      "Attachments are too large to send ({} MB, limit {} MB). Remove some attachments, or put large files in "
      "the working directory and ask the assistant to read them with its tools.",
      total / kMiB, kAttachmentLimitBytes / kMiB);
}

namespace {
// `render` runs only when a value is present, so the renderers never have to deal with an empty
// optional.
template <class T, class F>
std::string some(const std::optional<T>& v, F&& render) {
  return v ? "Some(" + render(*v) + ")" : std::string("None");
}
std::string float_text(double d) { return qm::json::format_float(d); }
std::string quoted_text(std::string_view s) { return text::debug_quote(s, text::NulEscape::BackslashZero); }
}  // namespace

std::string debug_opt(const std::optional<std::string>& v) { return some(v, quoted_text); }
std::string debug_opt(const std::optional<bool>& v) {
  return some(v, [](bool b) { return std::string(b ? "true" : "false"); });
}
std::string debug_opt(const std::optional<std::int64_t>& v) {
  return some(v, [](std::int64_t i) { return std::to_string(i); });
}
std::string debug_opt(const std::optional<double>& v) { return some(v, float_text); }
std::string debug_opt(const std::optional<std::vector<std::string>>& v) {
  return some(v, [](const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + quoted_text(list[i]);
    return out + "]";
  });
}
// The fields are optional too and go through debug_opt again, so an unset one stays visible: with
// only a token limit of 100 set, the text has "max_tokens: Some(100)" and None for the other four.
std::string debug_opt(const std::optional<db::ModelParameterOverrides>& v) {
  return some(v, [](const db::ModelParameterOverrides& p) {
    return fmt::format(
        "ParameterOverrides {{ temperature: {}, max_tokens: {}, top_p: {}, frequency_penalty: {}, "
        "presence_penalty: {} }}",
        debug_opt(p.temperature), debug_opt(p.max_tokens), debug_opt(p.top_p), debug_opt(p.frequency_penalty),
        debug_opt(p.presence_penalty));
  });
}
std::string debug_count(std::optional<std::size_t> n) {
  return some(n, [](std::size_t c) { return std::to_string(c); });
}

}  // namespace qm::chat
