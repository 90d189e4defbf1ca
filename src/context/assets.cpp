#include "src/context/assets.h"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

#include "platform/text/hex.h"
#include "src/services/logger.h"

namespace qm::context {
namespace {

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = byte(i);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (byte(i + k) & 0xC0) == 0x80;
    if (ok && len > 1) {
      std::uint32_t cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      ++i;
    }
  }
  return out;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - suffix.size(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
  });
}

}  // namespace

const AssetFile* AssetTable::find(std::string_view key) const {
  auto files = data_.files;
  auto it = std::lower_bound(files.begin(), files.end(), key,
                             [](const AssetFile& f, std::string_view k) { return f.key < k; });
  if (it == files.end() || it->key != key) return nullptr;
  return &*it;
}

std::expected<std::string, AssetError> AssetTable::get(std::string_view key) const {
  const AssetFile* f = find(key);
  if (!f) return std::unexpected(AssetError::NotFound);
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!st) return std::unexpected(AssetError::Corrupt);
  std::string out;
  out.reserve(f->size);
  std::size_t avail_in = f->size;
  const std::uint8_t* next_in = f->data;
  char buf[16384];
  for (;;) {
    std::size_t avail_out = sizeof buf;
    auto* next_out = reinterpret_cast<std::uint8_t*>(buf);
    auto r = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out, &next_out,
                                           nullptr);
    out.append(buf, sizeof buf - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Trailing bytes after a complete stream mean the stored file is not what was built.
      if (avail_in != 0) return std::unexpected(AssetError::Corrupt);
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::unexpected(AssetError::Corrupt);  // error, or input ended mid-stream
  }
}

std::vector<std::pair<std::string_view, std::span<const unsigned char>>> AssetTable::list() const {
  std::vector<std::pair<std::string_view, std::span<const unsigned char>>> out;
  out.reserve(data_.files.size());
  for (const auto& f : data_.files) out.emplace_back(f.key, std::span(f.data, f.size));
  return out;
}

std::vector<std::string> AssetTable::hashes(std::string_view page) const {
  std::vector<std::string> out(data_.global_hashes.begin(), data_.global_hashes.end());
  for (const auto& p : data_.page_hashes)
    if (p.page == page) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  return out;
}

std::string asset_key_for_path(std::string_view request_path) {
  std::string_view p = request_path;
  if (p.ends_with('/')) p.remove_suffix(1);
  std::string decoded = utf8_lossy(text::percent_decode(p));
  if (decoded.empty()) return "/index.html";
  std::string key;
  std::string_view rest = std::string_view(decoded).substr(1);  // the leading character goes
  std::size_t start = 0;
  while (start <= rest.size()) {
    auto end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    auto comp = rest.substr(start, end - start);
    if (!comp.empty() && comp != ".") {
      key += '/';
      key += comp;
    }
    start = end + 1;
  }
  return key.empty() ? "/index.html" : key;
}

std::string mime_for(std::string_view key, std::string_view body) {
  static constexpr std::pair<std::string_view, std::string_view> kByExt[] = {
      {".html", "text/html"},     {".htm", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},        {".json", "application/json"},
      {".svg", "image/svg+xml"},  {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},    {".gif", "image/gif"},        {".webp", "image/webp"},
      {".ico", "image/x-icon"},   {".woff2", "font/woff2"},     {".woff", "font/woff"},
      {".ttf", "font/ttf"},       {".otf", "font/otf"},         {".wasm", "application/wasm"},
      {".txt", "text/plain"},     {".map", "application/json"},
  };
  for (const auto& [ext, mime] : kByExt)
    if (ends_with_ci(key, ext)) return std::string(mime);
  if (body.starts_with("\x89PNG")) return "image/png";
  if (body.starts_with("<!DOCTYPE html") || body.starts_with("<!doctype html") ||
      body.starts_with("<html"))
    return "text/html";
  if (body.starts_with("<svg") || body.starts_with("<?xml")) return "image/svg+xml";
  return "application/octet-stream";
}

std::expected<ServedAsset, std::string> serve_asset(const AssetTable& table,
                                                    std::string_view request_path,
                                                    const SecurityConfig& security) {
  const std::string key = asset_key_for_path(request_path);
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (&candidate != &candidates[0])
      log::debug(log::kAppTarget, "asset {} not found, trying {}", key, candidate);
    auto got = table.get(candidate);
    if (!got) {
      // A stored file that does not decode is a fault of the build; answering some other
      // file (the index page) in its place would hide it and break the page in odd ways.
      if (got.error() == AssetError::Corrupt)
        return std::unexpected("asset could not be decoded: " + candidate);
      continue;
    }
    ServedAsset a;
    a.key = candidate;
    a.mime = mime_for(candidate, *got);
    if (a.mime == "text/html")
      a.csp = render_csp(security.csp, table.hashes(candidate), security.csp_modification_exempt);
    a.body = std::move(*got);
    return a;
  }
  return std::unexpected("asset not found: " + std::string(request_path));
}

}  // namespace qm::context
