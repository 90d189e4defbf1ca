// Tool results, resource contents and prompts as text.

#include "agent-core/mcp/results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent-core/documents/images/fit.h"
#include "agent-core/tools/read/util.h"
#include "platform/crypto/base64.h"
#include "platform/ids/uuid.h"
#include "platform/json/capped.h"
#include "platform/log/log.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8_lossy.h"

namespace qm::mcp {
namespace {

// Server JSON becomes plain text here, with missing or mistyped fields read as empty and failures
// reported as bracketed notes inside the text. Tool results are rendered item by item, then joined
// with any structured content that no text item repeats. Resource contents either go inline or,
// for blobs, are decoded, measured and written to a private file that the text refers to. Prompt
// messages are joined and labelled by speaker when an assistant takes part. Calls share no state
// except the files in the store folder.
constexpr const char* kResourceLog = "quillmere_agent_core::mcp::resource";

// An absent key, a value that is not a string and an empty string all give "". Use opt_field where
// presence matters.
std::string field(const Json& o, const char* key) {
  if (!o.is_object()) return {};
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Callers choose between text and blob by presence, so an empty "text" still counts as text.
std::optional<std::string> opt_field(const Json& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string cut_at(std::string text, std::size_t limit) {
  // The cut moves back to the start of a character: with a limit of 32000, a three-byte character
  // starting at byte 31999 is dropped whole and 31999 bytes remain.
  if (text.size() > limit) text.resize(text::utf8_floor_boundary(text, limit));
  return text;
}

// Whitespace is removed everywhere, not just at the ends, so base64 wrapped over several lines
// becomes one run before decoding.
std::string without_ascii_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') out += c;
  return out;
}

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  auto bytes = crypto::base64_decode(text);
  if (!bytes) return std::unexpected(bytes.error());
  return crypto::bytes_to_string(*bytes);
}

std::string render_image(const Json& item) {
  const std::string mime = field(item, "mimeType");
  const std::string data = field(item, "data");
  // Vector pictures are no pixels to fit: they go as they came.
  if (text::ascii_lower(mime) == "image/svg+xml") return "data:" + mime + ";base64," + data;
  std::string reason;
  // Success returns from inside this chain. Both failures only set the reason and fall through to
  // the note at the end.
  if (auto bytes = decode_base64(without_ascii_space(data)); !bytes) {
    reason = "invalid base64: " + bytes.error();
  } else if (auto fitted = documents::images::normalize_image_for_model(*bytes); !fitted) {
    reason = fitted.error();
  } else {
    return "data:" + fitted->mime_type + ";base64," + crypto::base64_encode(fitted->data);
  }
  return "[The tool returned an image (" + mime + ") that could not be decoded: " + reason + "]";
}

// Numbers equal only within one kind (an integer never equals a float); everything else as JSON.
bool strict_equal(const Json& a, const Json& b) {
  const bool ai = a.is_number_integer(), bi = b.is_number_integer();
  if (a.is_number() && b.is_number()) {
    if (ai != bi) return false;
    if (!ai) return a.get<double>() == b.get<double>();
    // The JSON library stores integers as signed or unsigned depending on how they were made, so
    // the same 5 can have two types. Comparing by type alone would call them different.
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      const Json& u = a.is_number_unsigned() ? a : b;
      const Json& s = a.is_number_unsigned() ? b : a;
      // The sign is tested before the cast, because -1 cast to unsigned would equal
      // 18446744073709551615.
      return s.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!strict_equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    // Equal sizes plus every key of a found in b mean the key sets are the same, so no second pass
    // from b is needed.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto o = b.find(it.key());
      if (o == b.end() || !strict_equal(*it, *o)) return false;
    }
    return true;
  }
  return a == b;
}

bool carried_by_text(const Json& content, const Json& structured) {
  if (!content.is_array()) return false;
  for (const auto& item : content) {
    if (field(item, "type") != "text") continue;
    const std::string text = field(item, "text");
    const std::string_view trimmed = agent::read::trim_unicode(text);
    // A structured string is compared with the raw text, without JSON quotes: the value "ok" is
    // carried by a text item reading ok.
    if (structured.is_string()) {
      if (trimmed == agent::read::trim_unicode(structured.get_ref<const std::string&>())) return true;
      continue;
    }
    // Text that is not JSON comes back discarded and simply does not match, so the search goes on
    // to the next item.
    Json parsed = qm::json::parse_capped(trimmed, nullptr, false);
    if (!parsed.is_discarded() && strict_equal(parsed, structured)) return true;
  }
  return false;
}

std::string structured_piece(const Json& structured) {
  std::string text;
  try {
    text = structured.dump(2);
  } catch (const Json::exception&) {
    // The indented dump throws on invalid UTF-8. This second try replaces the bad bytes and writes
    // compact JSON, so the content is still shown.
    text = structured.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  // The limit measures the body alone; the surrounding tags come on top.
  if (text.size() <= kStructuredContentLimit) return "<structured_content>\n" + text + "\n</structured_content>";
  return fmt::format("<structured_content truncated_at_chars=\"{}\">\n{}\n</structured_content>", kStructuredContentLimit,
                     cut_at(std::move(text), kStructuredContentLimit));
}

const char* blob_extension(const std::string& mime) {
  static const std::pair<const char*, const char*> kTable[] = {
      {"image/png", "png"},       {"image/jpeg", "jpg"},      {"image/gif", "gif"},
      {"image/webp", "webp"},     {"image/svg+xml", "svg"},   {"application/pdf", "pdf"},
      {"application/zip", "zip"}, {"application/json", "json"},
  };
  // The match is exact, so a type with parameters misses the table: "text/plain; charset=utf-8"
  // still gets txt from the prefix test below.
  for (const auto& [m, ext] : kTable)
    if (mime == m) return ext;
  if (mime.starts_with("text/")) return "txt";
  return "bin";
}

// Writes the bytes to a new private file; the error text on failure.
std::optional<std::string> write_private(const std::filesystem::path& file, std::string_view bytes) {
  // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, and mode 0600
  // gives a newly created file to its owner only.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::string(std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal interrupted the call before it wrote anything, so the same range is tried again.
      if (errno == EINTR) continue;
      // The message is taken before close, which may overwrite errno.
      std::string why = std::strerror(errno);
      ::close(fd);
      return why;
    }
    // A write may take fewer bytes than asked, so the next round starts after those already
    // written.
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides success as well.
  if (::close(fd) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

std::optional<std::string> make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // An existing folder is used with the permissions it already has.
  if (std::filesystem::is_directory(folder, ec)) return std::nullopt;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  // Only the last folder gets mode 0700; its parents are made with default permissions. EEXIST is
  // accepted because another call may have created the folder since the test above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string(std::strerror(errno));
  return std::nullopt;
}

std::string render_prompt_message(const Json& message, bool has_assistant) {
  const Json content = message.is_object() && message.contains("content") ? message["content"] : Json();
  const std::string type = field(content, "type");
  std::string text;
  if (type == "text") text = field(content, "text");
  else if (type == "image") text = "[image]";
  else if (type == "audio") text = "[audio]";
  else if (type == "resource") {
    // The type was read from content as a string, so content is known to be an object here.
    const Json r = content.contains("resource") ? content["resource"] : Json();
    if (auto t = opt_field(r, "text")) text = *t;
    else text = "[" + field(r, "uri") + "]";
  } else if (type == "resource_link") text = field(content, "uri");
  if (!has_assistant) return text;
  // Any role other than "assistant", even a missing one, is labelled as the user.
  return (field(message, "role") == "assistant" ? "Assistant: " : "User: ") + text;
}

}  // namespace

std::string render_content_item(const Json& item) {
  const std::string type = field(item, "type");
  if (type == "text") return field(item, "text");
  if (type == "image") return render_image(item);
  if (type == "audio") return "data:" + field(item, "mimeType") + ";base64," + field(item, "data");
  if (type == "resource") {
    const Json r = item.contains("resource") ? item["resource"] : Json();
    std::string out;
    if (auto mime = opt_field(r, "mimeType")) out = "data:" + *mime + ";";
    out += field(r, "uri") + ":";
    if (auto t = opt_field(r, "text")) out += *t;
    else out += field(r, "blob");
    return out;
  }
  if (type == "resource_link") return "[resource link] " + field(item, "uri");
  // An unknown type gives an empty piece, which still takes its own line in the tool result.
  return {};
}

ToolResultText format_tool_result(const Json& result) {
  ToolResultText out;
  if (!result.is_object()) return out;
  std::vector<std::string> pieces;
  const Json content = result.contains("content") ? result["content"] : Json::array();
  if (content.is_array())
    for (const auto& item : content) pieces.push_back(render_content_item(item));
  if (auto s = result.find("structuredContent"); s != result.end() && !s->is_null())
    if (!carried_by_text(content, *s)) pieces.push_back(structured_piece(*s));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The separator depends on the index, not on the text so far, so empty pieces keep their
    // lines.
    if (i) out.text += '\n';
    out.text += pieces[i];
  }
  if (auto e = result.find("isError"); e != result.end() && e->is_boolean()) out.is_error = e->get<bool>();
  return out;
}

std::string format_reference_uri(std::string_view scheme, std::string_view path) {
  return std::string(scheme) + "://" + std::string(path);
}

std::string save_resource_blob(const std::string& uri, const std::optional<std::string>& mime_type,
                               std::string_view blob, const std::optional<ResourceBlobStore>& store) {
  const std::string mime = mime_type.value_or("application/octet-stream");
  auto bytes = decode_base64(agent::read::trim_unicode(blob));
  if (!bytes) return fmt::format("[resource {} ({}): invalid base64 blob, not shown]", uri, mime);
  // The size is taken after decoding, so the limit applies to the real bytes, not to the longer
  // base64 text. Exactly 20971520 bytes still pass.
  const std::size_t n = bytes->size();
  if (n > kBlobSizeLimit)
    return fmt::format("[resource {} ({}, {} bytes): larger than the {}-byte limit, not saved]", uri, mime, n,
                       kBlobSizeLimit);
  if (!store)
    return fmt::format("[resource {} ({}, {} bytes): binary content not shown (no file store configured)]", uri,
                       mime, n);
  // The name uses a fresh id and an extension from the fixed table, so nothing in the server's URI
  // or type reaches the file path.
  const std::string name = "mcp-resource-" + uuid_v7() + "." + blob_extension(mime);
  const std::filesystem::path file = store->folder / name;
  auto failed = make_private_folder(store->folder);
  // The file is attempted only once the folder is there, and one variable carries the first error
  // of either step.
  if (!failed) failed = write_private(file, *bytes);
  if (failed) {
    log::warn(kResourceLog, "Could not save MCP resource blob: {}", *failed);
    return fmt::format("[resource {} ({}, {} bytes): could not be saved: {}]", uri, mime, n, *failed);
  }
  const std::string ref = store->scheme ? format_reference_uri(*store->scheme, name) : file.string();
  return fmt::format("[resource {} ({}, {} bytes) saved to {}]", uri, mime, n, ref);
}

std::string render_resource_contents(const Json& contents, const std::optional<ResourceBlobStore>& store) {
  std::string out;
  // This flag places the newlines and also tells an empty list from items that render to little or
  // nothing.
  bool any = false;
  if (contents.is_array()) {
    for (const auto& item : contents) {
      if (any) out += '\n';
      any = true;
      const std::string uri = field(item, "uri");
      if (auto text = opt_field(item, "text")) {
        const std::string mime = opt_field(item, "mimeType").value_or("text/plain");
        std::string note;
        // The full size is noted before the text is moved and cut: 70000 bytes give
        // total_chars="70000" above a body of at most 64000.
        if (text->size() > kTextResourceLimit)
          note = fmt::format(" truncated_at_chars=\"{}\" total_chars=\"{}\"", kTextResourceLimit, text->size());
        out += fmt::format("<resource uri=\"{}\" mime=\"{}\"{}>\n{}\n</resource>", uri, mime, note,
                           cut_at(std::move(*text), kTextResourceLimit));
      } else {
        out += save_resource_blob(uri, opt_field(item, "mimeType"), field(item, "blob"), store);
      }
    }
  }
  return any ? out : std::string(kEmptyReadText);
}

std::string format_prompt_messages(const Json& result) {
  const Json messages = result.is_object() && result.contains("messages") ? result["messages"] : Json::array();
  if (!messages.is_array()) return {};
  // The whole list is scanned first, because an assistant message near the end also puts a label
  // on the first message.
  bool has_assistant = false;
  for (const auto& m : messages)
    if (field(m, "role") == "assistant") has_assistant = true;
  std::string out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i) out += "\n\n";
    out += render_prompt_message(messages[i], has_assistant);
    // Stop gathering once past the limit: the rest would be cut anyway.
    if (out.size() > kPromptTextLimit) break;
  }
  // The last message added may have run past the limit, so the joined text still needs its cut.
  return cut_at(std::move(out), kPromptTextLimit);
}

bool server_supports_prompts(const McpClient& client) {
  if (!client) return false;
  const Json& caps = client.server_info().capabilities;
  // Presence is enough: an empty "prompts" object counts as support.
  return caps.is_object() && caps.contains("prompts");
}

}  // namespace qm::mcp
