/*
 * Turns a received body into bytes fit for text extraction. text_body first inflates a gzip stream
 * through gunzip, under the same page limit as the fetch, and then judges the result, so that a
 * PDF or binary file inside gzip is recognised too. Failures come back as error text.
 */
#include "src/web_fetch/page_body.h"

#include <zlib.h>

#include "agent-core/documents/pdf/pdf.h"
#include "agent-core/tools/read/text_read.h"
#include "agent-core/tools/read/util.h"
#include "src/web_fetch/fetch.h"

namespace qm::web_fetch {

bool is_gzip_stream(std::string_view body) {
  return body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1f && static_cast<unsigned char>(body[1]) == 0x8b;
}

std::expected<std::string, std::string> gunzip(std::string_view body, std::size_t limit) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept the gzip wrapper and nothing else.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::unexpected(std::string("Failed to decode the gzip-compressed body: no decoder"));
  std::string out;
  char chunk[65536];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  int rc = Z_OK;
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const std::size_t got = sizeof chunk - zs.avail_out;
    // Checked before appending, so a small stream that inflates to gigabytes stops at the limit.
    if (out.size() + got > limit) {
      inflateEnd(&zs);
      return std::unexpected("Response exceeds the " + std::to_string(limit) + " byte source limit (after gzip decoding)");
    }
    out.append(chunk, got);
    if (rc == Z_STREAM_END) {
      // Bytes after a member that do not begin another one are ignored, while members holding "ab"
      // and "cd" give "abcd". The reset keeps next_in and avail_in, so reading goes on where the
      // last member ended.
      if (zs.avail_in == 0 || !is_gzip_stream(std::string_view(reinterpret_cast<const char*>(zs.next_in), zs.avail_in))) break;
      inflateReset(&zs);  // the next member of a concatenated stream
    } else if (zs.avail_in == 0 && got == 0) {
      // Input may run out while output is still pending, so only a round that yields nothing
      // counts as cut short.
      rc = Z_BUF_ERROR;  // the stream ends before its last block
      break;
    }
  }
  const std::string cause = zs.msg ? zs.msg : rc == Z_BUF_ERROR ? "the stream is cut short" : "corrupt data";
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::unexpected("Failed to decode the gzip-compressed body: " + cause);
  return out;
}

std::expected<std::string, std::string> text_body(std::string body, const std::string& url) {
  if (is_gzip_stream(body)) {
    auto inflated = gunzip(body, kPageByteLimit);
    if (!inflated) return std::unexpected(std::move(inflated.error()));
    body = std::move(*inflated);
  }
  // This must come before the NUL test, which would refuse many PDFs.
  if (documents::pdf::looks_like_pdf(body)) return body;
  if (agent::read::has_nul_within(body, agent::read::kBinarySniffBytes)) return std::unexpected(agent::read::binary_refusal(url));
  return body;
}

}  // namespace qm::web_fetch
