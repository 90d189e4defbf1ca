#pragma once
// The bytes of a fetched page made ready for extraction: a gzip stream the server sent without
// being asked (the fetch never offers a content coding) is inflated, and bytes that are no
// text are refused before they can reach a model as replacement characters.

#include <expected>
#include <string>
#include <string_view>

namespace qm::web_fetch {

// True when `body` begins with the gzip magic bytes. No text page begins with them.
bool is_gzip_stream(std::string_view body);

// The inflated bytes of a gzip stream (members one after another are joined), at most
// `limit` bytes; errors: "Failed to decode the gzip-compressed body: {cause}" and "Response
// exceeds the {limit} byte source limit (after gzip decoding)".
std::expected<std::string, std::string> gunzip(std::string_view body, std::size_t limit);

// `body`, inflated when it is a gzip stream, or why it cannot be read as text: the read tool's
// refusal of binary bytes (a NUL byte among the first 8,192), naming `url`. PDF bodies are
// binary by nature and are passed as they are.
std::expected<std::string, std::string> text_body(std::string body, const std::string& url);

}  // namespace qm::web_fetch
