// Build-time generator of the embedded asset table: compresses every file of a front-end build
// folder with Brotli, computes the script hashes the page policy needs, and writes one C++
// source holding the table. Usage: qm_asset_gen <dist-folder> <output.cpp>
//
// A script hash is "'sha256-" + base64(SHA-256(content with CR LF read as LF)) + "'": browsers
// hash the script text after line-end normalisation, so a file with CR LF ends still matches.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string brotli(const std::string& data) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(out_size);
  return out;
}

std::string sha256_hash_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr))
    throw std::runtime_error("sha256 failed");
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

std::string crlf_to_lf(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

// Hashes of inline <script> blocks (those without a src attribute) of an HTML page.
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> out;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    auto tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    auto close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    std::string attrs = lower.substr(pos, tag_end - pos);
    bool external = attrs.find(" src=") != std::string::npos || attrs.find(" src ") != std::string::npos;
    std::string body = html.substr(tag_end + 1, close - tag_end - 1);
    if (!external && !body.empty()) out.push_back(sha256_hash_source(crlf_to_lf(body)));
    pos = close;
  }
  return out;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool ends_with(const std::string& s, const std::string& suf) {
  return s.size() >= suf.size() && s.compare(s.size() - suf.size(), suf.size(), suf) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qm_asset_gen <dist-folder> <output.cpp>\n";
    return 2;
  }
  try {
    fs::path dist = argv[1];
    struct File {
      std::string key;
      std::string compressed;
    };
    std::vector<File> files;
    std::vector<std::string> script_hashes;
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(dist))
      if (e.is_regular_file()) paths.push_back(e.path());
    for (const auto& p : paths) {
      std::string key;
      for (const auto& comp : fs::relative(p, dist)) key += "/" + comp.string();
      files.push_back({key, ""});
    }
    std::vector<std::size_t> order(paths.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return files[a].key < files[b].key; });

    std::ostringstream blob, entries;
    std::size_t offset = 0;
    std::size_t column = 0;
    for (std::size_t idx : order) {
      std::string content = read_file(paths[idx]);
      const std::string& key = files[idx].key;
      if (ends_with(key, ".js") || ends_with(key, ".mjs"))
        script_hashes.push_back(sha256_hash_source(crlf_to_lf(content)));
      if (ends_with(key, ".html")) pages.emplace_back(key, inline_script_hashes(content));
      std::string c = brotli(content);
      for (unsigned char ch : c) {
        blob << static_cast<unsigned>(ch) << ',';
        if (++column % 32 == 0) blob << '\n';
      }
      entries << "    {" << cpp_string(key) << ", kBlob + " << offset << ", " << c.size() << "},\n";
      offset += c.size();
    }

    std::ostringstream out;
    out << "// Generated by qm_asset_gen from the front-end build. Do not edit.\n"
        << "#include \"src/context/assets.h\"\n\nnamespace qm::context {\nnamespace {\n\n"
        << "alignas(16) const unsigned char kBlob[] = {\n" << blob.str() << (offset ? "" : "0") << "\n};\n\n"
        << "const AssetFile kFiles[] = {\n" << entries.str()
        << (files.empty() ? "    {\"\", kBlob, 0},\n" : "") << "};\n\n";
    out << "const std::string_view kGlobalHashes[] = {\n";
    for (const auto& h : script_hashes) out << "    " << cpp_string(h) << ",\n";
    out << (script_hashes.empty() ? "    \"\",\n" : "") << "};\n\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
      out << "const std::string_view kPage" << i << "[] = {";
      for (const auto& h : pages[i].second) out << cpp_string(h) << ", ";
      out << (pages[i].second.empty() ? "\"\"" : "") << "};\n";
    }
    out << "const PageHashes kPages[] = {\n";
    for (std::size_t i = 0; i < pages.size(); ++i)
      out << "    {" << cpp_string(pages[i].first) << ", std::span<const std::string_view>(kPage" << i
          << ", " << pages[i].second.size() << ")},\n";
    out << (pages.empty() ? "    {\"\", {}},\n" : "") << "};\n\n}  // namespace\n\n"
        << "const AssetTable& embedded_assets() {\n"
        << "  static const AssetTable table(AssetTableData{\n"
        << "      std::span<const AssetFile>(kFiles, " << files.size() << "),\n"
        << "      std::span<const std::string_view>(kGlobalHashes, " << script_hashes.size() << "),\n"
        << "      std::span<const PageHashes>(kPages, " << pages.size() << ")});\n"
        << "  return table;\n}\n\n}  // namespace qm::context\n";

    // Rewrite only on change so an unchanged front end costs no recompilation.
    fs::path target = argv[2];
    fs::create_directories(target.parent_path());
    std::string text = out.str();
    if (fs::exists(target) && read_file(target) == text) return 0;
    fs::path tmp = target;
    tmp += ".tmp";
    {
      std::ofstream o(tmp, std::ios::binary);
      o << text;
      if (!o) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, target);
  } catch (const std::exception& e) {
    std::cerr << "qm_asset_gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
