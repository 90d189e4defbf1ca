#include <fmt/core.h>

#include "agent-core/tools/read/branches.h"
#include "agent-core/tools/read/util.h"
#include "platform/text/ascii.h"

namespace qm::agent::read {

namespace {

// Counted in bytes of converted text. The notice in read_url_text spells the number out, so the
// two must change together.
constexpr std::size_t kUrlTextCap = 102400;

bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// `Text/HTML; charset=utf-8` gives `text/html`; without a semicolon the whole value is used.
std::string media_type_of(std::string_view content_type) {
  std::string_view t = content_type.substr(0, content_type.find(';'));
  while (!t.empty() && is_ascii_ws(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_ascii_ws(t.back())) t.remove_suffix(1);
  return text::ascii_lower(t);
}

// An empty type, as from a response without a Content-Type, counts as text; read_url_text still
// turns away a body with an early NUL byte.
bool is_text_media(std::string_view t) {
  return t.starts_with("text/") || t == "application/json" || t == "application/xml" ||
         t == "application/javascript" || t.empty();
}

}  // namespace

std::string read_url_text(std::string_view body, const std::string& url) {
  if (has_nul_within(body, 8192))
    return "[URL: " + url + "]\n\nThe response body is binary. Use the web_fetch tool for this resource.";
  std::string text = utf8_lossy(body);
  if (text.size() > kUrlTextCap) {
    // The cut moves back to a character boundary, so the text may end slightly below the cap.
    text.resize(utf8_floor(text, kUrlTextCap));
    return fmt::format(
        "[URL: {}]\n\n{}\n\n[URL content truncated at 102400 bytes \xE2\x80\x94 use web_fetch to extract the full page]",
        url, text);
  }
  return "[URL: " + url + "]\n\n" + text;
}

ReadOutcome read_url(const ReadTool& tool, const ReadArgs& args, const std::optional<std::string>& question,
                     const rt::CancellationToken& cancel) {
  const auto& fetcher = tool.options().url_fetcher;
  if (!fetcher)
    return "URL reads require the web fetch tool to be enabled for this conversation. Enable web_fetch in the "
           "conversation's tools, or read a local file path instead.";
  auto fetched = fetcher->fetch(args.path, cancel);
  if (!fetched)
    return "URL fetch failed: " + fetched.error() +
           "\n\nThe request itself failed; HTTP 4xx usually means the URL is invalid or refuses this client (e.g. a "
           "thumbnail size that was never rendered). Double-check the URL, try the web_fetch tool, or use bash for "
           "resources needing different headers.";
  std::string media = media_type_of(fetched->content_type);
  if (media.starts_with("image/")) return read_url_image(tool, *fetched, media, question, cancel);
  if (is_text_media(media)) return read_url_text(fetched->body, fetched->url);
  return fmt::format("URL content type \"{}\" is not readable directly. Use the web_fetch tool for this resource.",
                     media);
}

std::optional<std::string> split_reference_scheme(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string_view scheme = text.substr(0, sep);
  if (!(scheme[0] >= 'a' && scheme[0] <= 'z')) return std::nullopt;
  for (char c : scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return std::nullopt;
  if (sep + 3 == text.size()) return std::nullopt;
  if (scheme == "http" || scheme == "https" || scheme == "file") return std::nullopt;
  return std::string(scheme);
}

std::optional<std::string> reference_name(std::string_view text, std::string_view scheme) {
  std::string prefix = std::string(scheme) + "://";
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string_view name = trim_unicode(text.substr(prefix.size()));
  // The name must be a single path component. The explicit length 3 keeps the NUL in the search
  // set, where a plain literal would end before it.
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return std::nullopt;
  return std::string(name);
}

}  // namespace qm::agent::read
