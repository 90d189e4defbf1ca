/*
 * Fetches a page over plain HTTP, either straight from its own address or through a reader service
 * that is given the address. Both ways go through raw_fetch, and page_of turns the response into a
 * FetchedPage marked with its tier, splitting the Content-Type header into media type and charset.
 */
#include <curl/curl.h>

#include "platform/net/address.h"
#include "src/services/logger.h"
#include "src/web_fetch/raw_fetch.h"
#include "src/web_fetch/tiers.h"

namespace qm::web_fetch {
namespace {

constexpr std::string_view kReaderOrigin = "https://r.jina.ai";

// Double quotes are stripped along with blanks, so a charset sent as "UTF-8" in quotes comes out
// as utf-8.
std::string lower_trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '"')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '"')) v.remove_suffix(1);
  std::string out(v);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

FetchedPage page_of(RawResponse r, FetchTier tier) {
  FetchedPage p;
  auto [type, charset] = split_content_type(r.content_type);
  p.final_url = std::move(r.url);
  p.body = std::move(r.body);
  p.media_type = std::move(type);
  p.charset = std::move(charset);
  p.tier = tier;
  return p;
}

}  // namespace

// An empty header gives two empty strings, and when charset appears more than once the last one
// wins.
std::pair<std::string, std::string> split_content_type(std::string_view value) {
  auto semi = value.find(';');
  std::string type = lower_trim(value.substr(0, semi));
  std::string charset;
  while (semi != std::string_view::npos) {
    std::string_view rest = value.substr(semi + 1);
    semi = rest.find(';');
    std::string_view param = rest.substr(0, semi);
    // The position found is relative to rest, so it is shifted back into value: in
    // "a/b;x=1;charset=y" the second semicolon is at 3 in rest, which starts at 4, giving 7. This
    // must come after param is cut and before the continue, or the next round would start at the
    // wrong place.
    if (semi != std::string_view::npos) semi += static_cast<std::size_t>(rest.data() - value.data());
    auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower_trim(param.substr(0, eq)) == "charset") charset = lower_trim(param.substr(eq + 1));
  }
  return {type, charset};
}

std::string reader_origin() {
  if (auto test = net::loopback_test_origin("QUILLMERE_TEST_READER_ORIGIN")) return *test;
  return std::string(kReaderOrigin);
}

std::expected<FetchedPage, std::string> fetch_plain(const std::string& url, const rt::CancellationToken& cancel) {
  auto r = raw_fetch(url, {}, cancel);
  if (!r) return std::unexpected(std::move(r.error()));
  return page_of(std::move(*r), FetchTier::Plain);
}

std::expected<FetchedPage, std::string> fetch_with_reader(const std::string& url,
                                                          const std::optional<std::string>& key,
                                                          const rt::CancellationToken& cancel) {
  const std::string origin = reader_origin();
  RawFetchOptions o;
  if (key) o.headers.push_back("Authorization: Bearer " + *key);
  // The page's whole URL, scheme included, becomes the path after the service's origin.
  auto r = raw_fetch(origin + "/" + url, o, cancel);
  if (!r) return std::unexpected("Reader service: " + r.error());
  FetchedPage p = page_of(std::move(*r), FetchTier::Api);
  // The service answers with the page as text; the page's own address stays the source.
  p.final_url = url;
  // Only a missing or HTML type is replaced; another type, such as text/markdown, is kept, and the
  // charset is left as sent.
  if (p.media_type.empty() || p.media_type == "text/html") p.media_type = "text/plain";
  return p;
}

}  // namespace qm::web_fetch
