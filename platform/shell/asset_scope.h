#pragma once
// The asset scheme serves local files to the page, but only files inside the
// application-data folder (at any depth). Everything else is refused: ".." components,
// relative paths, absolute paths elsewhere, and links whose target lies outside.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::shell {

// `url_path` is the path part of "asset://localhost/<percent-encoded absolute path>". Returns
// the real path of the regular file to serve, or nothing when the request is refused.
std::optional<std::filesystem::path> resolve_asset_path(std::string_view url_path,
                                                        const std::filesystem::path& root);

// The content of a file resolve_asset_path gave. Its real path is opened one folder at a time
// following no link, and only a regular file is read, never blocking: a link or a named pipe
// put in its place after the check is refused. Nothing when it cannot be read so.
std::optional<std::string> read_asset_file(const std::filesystem::path& real);

// A media type from the file name's extension (images and media the page shows).
std::string asset_mime_type(const std::filesystem::path& file);

}  // namespace qm::shell
