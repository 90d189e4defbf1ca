/*
 * Turns a fetched body into text for a model. extract_page checks the media type, gets the body
 * through text_body, guesses a missing type from the bytes, and then takes the HTML, text or PDF
 * branch. HTML and text are first converted to UTF-8, which the later steps rely on; cut_for_model
 * then shortens a text by characters, not bytes.
 */
#include "platform/text/ascii.h"
#include "src/web_fetch/extract.h"

#include <unicode/ucnv.h>

#include <memory>

#include "agent-core/documents/pdf/pdf.h"
#include "src/web_fetch/page_body.h"

namespace qm::web_fetch {
namespace {

// Drops leading blanks and quotes, then ends at the first delimiter: from "utf-8" in quotes
// followed by " />" it keeps utf-8.
std::string_view trim_value(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '"' || v.front() == '\'' || v.front() == '\t')) v.remove_prefix(1);
  std::size_t end = 0;
  while (end < v.size() && v[end] != '"' && v[end] != '\'' && v[end] != ';' && v[end] != ' ' && v[end] != '>' &&
         v[end] != '/' && v[end] != '\t')
    ++end;
  return v.substr(0, end);
}

// "charset=" inside the <meta> tags of the first 4 KiB.
std::string meta_charset(std::string_view bytes) {
  std::string head = text::ascii_lower(bytes.substr(0, 4096));
  std::size_t at = 0;
  while ((at = head.find("<meta", at)) != std::string::npos) {
    std::size_t end = head.find('>', at);
    // A tag whose end lies beyond the first 4096 bytes is not read.
    if (end == std::string::npos) break;
    std::string_view tag = std::string_view(head).substr(at, end - at);
    if (auto c = tag.find("charset"); c != std::string_view::npos) {
      // 7 is the length of "charset". Searching the whole tag covers both a charset attribute and
      // the form content="text/html; charset=x".
      std::string_view rest = tag.substr(c + 7);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      if (!rest.empty() && rest.front() == '=') {
        std::string v(trim_value(rest.substr(1)));
        if (!v.empty()) return v;
      }
    }
    at = end;
  }
  return {};
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is
    // 14, so 3; 0xF0 >> 3 is 30, so 4. A continuation byte in this place, such as 0x80, gives 0
    // and is refused. A sequence cut off by the end of the input is refused too.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

bool is_text_type(std::string_view t) {
  return t.starts_with("text/") || t == "application/json" || t == "application/xml" || t.ends_with("+json") ||
         t.ends_with("+xml") || t == "application/javascript" || t == "application/x-ndjson";
}

bool is_html_type(std::string_view t) { return t == "text/html" || t == "application/xhtml+xml"; }

}  // namespace

std::string sniff_charset(std::string_view bytes, std::string_view header_charset) {
  if (!header_charset.empty()) return text::ascii_lower(header_charset);
  std::string m = meta_charset(bytes);
  return m.empty() ? "utf-8" : m;
}

std::string decode_to_utf8(std::string_view bytes, std::string_view charset) {
  std::string cs = text::ascii_lower(charset);
  if (cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "us-ascii") {
    if (valid_utf8(bytes)) return std::string(bytes);
    cs = "utf-8";  // through the converter, which replaces bad sequences
  }
  UErrorCode err = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(cs.c_str(), &err);
  if (U_FAILURE(err)) {
    // ICU functions do nothing when the error code passed in already holds a failure, so it is
    // reset before the second try.
    err = U_ZERO_ERROR;
    conv = ucnv_open("utf-8", &err);
    if (U_FAILURE(err)) return std::string(bytes);
  }
  std::unique_ptr<UConverter, void (*)(UConverter*)> from(conv, ucnv_close);
  err = U_ZERO_ERROR;
  UConverter* utf8 = ucnv_open("utf-8", &err);
  if (U_FAILURE(err)) return std::string(bytes);
  std::unique_ptr<UConverter, void (*)(UConverter*)> to(utf8, ucnv_close);
  // One bad input byte can become U+FFFD, which takes 3 bytes in UTF-8, hence the factor: 10 bytes
  // of input get room for 46. If the output did not fit, the conversion would fail and the bytes
  // would come back unconverted.
  std::string out(bytes.size() * 3 + 16, '\0');
  char* target = out.data();
  const char* source = bytes.data();
  err = U_ZERO_ERROR;
  // With null pivot arguments ICU uses a buffer of its own, which it permits only when the flush
  // argument is true.
  ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source, bytes.data() + bytes.size(),
                 nullptr, nullptr, nullptr, nullptr, true, true, &err);
  if (U_FAILURE(err)) return std::string(bytes);
  out.resize(static_cast<std::size_t>(target - out.data()));
  return out;
}

std::expected<ExtractedPage, std::string> extract_page(const FetchedPage& page, const rt::CancellationToken& cancel) {
  std::string type = page.media_type;
  // A missing type passes here, as it is worked out from the body below.
  const bool readable = type.empty() || is_html_type(type) || is_text_type(type) || type == "application/pdf";
  if (!readable)
    return std::unexpected("Unsupported content type " + type + ": this is not a text page; use the read tool to read " +
                           page.final_url);
  auto body = text_body(page.body, page.final_url);
  if (!body) return std::unexpected(std::move(body.error()));
  if (type.empty()) {
    std::string head = text::ascii_lower(std::string_view(*body).substr(0, 1024));
    // PDF is tested first, since a PDF made of plain ASCII would also pass as valid UTF-8 text.
    // Bytes that match none of the tests leave the type empty and reach the refusal at the end.
    if (documents::pdf::looks_like_pdf(*body)) type = "application/pdf";
    else if (head.find("<html") != std::string::npos || head.find("<!doctype html") != std::string::npos) type = "text/html";
    else if (valid_utf8(*body)) type = "text/plain";
  }
  if (is_html_type(type)) {
    std::string html = decode_to_utf8(*body, sniff_charset(*body, page.charset));
    const rt::CancellationToken limited = cancel.child(rt::deadline_in(kExtractionTimeLimit));
    try {
      return extract_html(html, page.final_url, limited);
    } catch (const ExtractionStopped&) {
      // `limited` stops for the caller's cancellation and for the deadline alike, so the caller's
      // own token tells which it was. A caller's token that ran out of time gets the time limit
      // message as well.
      if (cancel.is_cancelled() && !cancel.timed_out()) return std::unexpected(std::string("Fetch stopped"));
      return std::unexpected("Page extraction exceeded the " + std::to_string(kExtractionTimeLimit.count()) +
                             " s time limit");
    }
  }
  if (is_text_type(type)) {
    ExtractedPage out;
    // Only the header's charset counts here; <meta> tags are looked for in HTML alone.
    out.text = decode_to_utf8(*body, page.charset.empty() ? "utf-8" : page.charset);
    return out;
  }
  if (type == "application/pdf") {
    auto text = documents::pdf::extract_pdf_text(*body);
    if (!text) return std::unexpected("Failed to extract PDF text: " + text.error());
    ExtractedPage out;
    out.text = std::move(*text);
    return out;
  }
  return std::unexpected("Unsupported content type (binary): this is not a text page; use the read tool to read " +
                         page.final_url);
}

}  // namespace qm::web_fetch

namespace qm::web_fetch {

std::pair<std::string, bool> cut_to_characters(std::string text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes are not counted, so a cut falls only where a new character starts. For
    // "aéb" (4 bytes) and limit 2, the "b" at index 3 finds count == 2 and the text is cut to the
    // 3 bytes of "aé". A text of exactly `limit` characters is never cut.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) {
      text.resize(i);
      return {std::move(text), true};
    }
    ++count;
  }
  return {std::move(text), false};
}

}  // namespace qm::web_fetch

namespace qm::web_fetch {

std::string cut_for_model(std::string text) {
  // Counted before the cut, because the text is moved away and the note needs the full number. The
  // note is added on top of the limit.
  std::size_t total = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++total;
  auto [cut, was_cut] = cut_to_characters(std::move(text), kModelTextLimit);
  if (was_cut)
    cut += "\n\n[Content truncated: the first " + std::to_string(kModelTextLimit) + " of " + std::to_string(total) +
           " characters are shown]";
  // A structured binding is not moved implicitly on return, so without std::move the text would be
  // copied.
  return std::move(cut);
}

}  // namespace qm::web_fetch
