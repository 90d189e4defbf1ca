#pragma once
// The embedded web interface: every file of the front-end build, Brotli-compressed into the
// program at build time, with the script hashes the page's content-security policy receives.
// Files stay compressed until a request asks for one.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/context/config.h"

namespace qm::context {

struct AssetFile {
  std::string_view key;  // "/index.html", "/assets/index-abc.js"
  const unsigned char* data;
  std::size_t size;  // compressed length
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

// Files must be sorted by key (byte order) so a lookup is a binary search without allocation.
struct AssetTableData {
  std::span<const AssetFile> files;
  std::span<const std::string_view> global_hashes;  // one "'sha256-...'" per script file
  std::span<const PageHashes> page_hashes;          // inline-script hashes per HTML page
};

enum class AssetError { NotFound, Corrupt };

class AssetTable {
 public:
  explicit AssetTable(AssetTableData data) : data_(data) {}

  const AssetFile* find(std::string_view key) const;
  // The decompressed bytes; Corrupt when the stored stream does not decode completely.
  std::expected<std::string, AssetError> get(std::string_view key) const;
  // Every key with its stored (compressed) bytes, in table order.
  std::vector<std::pair<std::string_view, std::span<const unsigned char>>> list() const;
  // The hashes every page gets, followed by the page's own.
  std::vector<std::string> hashes(std::string_view page) const;
  std::size_t size() const { return data_.files.size(); }

 private:
  AssetTableData data_;
};

// The table generated from the front-end build.
const AssetTable& embedded_assets();

struct ServedAsset {
  std::string key;   // the key that was found
  std::string body;  // decompressed bytes
  std::string mime;  // from the extension, else from the content
  std::string csp;   // the "Content-Security-Policy" value for HTML pages, else empty
};

// Serves a request path of the application scheme with the fallbacks: path, path + ".html",
// path + "/index.html", "/index.html". A file that is found but cannot be decoded is an error
// ("asset could not be decoded: KEY"); it never falls back to another file. Nothing found:
// "asset not found: PATH".
std::expected<ServedAsset, std::string> serve_asset(const AssetTable& table,
                                                    std::string_view request_path,
                                                    const SecurityConfig& security);

// Steps 1-4 of the lookup: trailing "/" dropped, percent-decoded (bad UTF-8 becomes U+FFFD),
// empty -> "/index.html", components joined with "/" behind a leading "/".
std::string asset_key_for_path(std::string_view request_path);

std::string mime_for(std::string_view key, std::string_view body);

}  // namespace qm::context
