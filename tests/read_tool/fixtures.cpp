/*
 * Builds test documents as byte strings in memory, from raw pixels or XML fragments up to whole
 * files. The image helpers start from one pixel pattern or assemble PNG chunks by hand, which
 * allows headers and data to be chosen freely; the office builders write their XML parts and pass
 * them all through the same ZIP writer. Caller text is inserted into XML and PDF without escaping,
 * so it must already be valid there. Only the video helper writes to a path and needs an external
 * program, ffmpeg.
 */
#include "tests/read_tool/fixtures.h"

#include <fmt/core.h>
#include <webp/encode.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "platform/process/child.h"

namespace qm::agent::read::test {

namespace images = documents::images;

// Each colour channel climbs at its own rate and wraps at 256, so swapped channels or axes change
// the picture. At x 100, y 20 the first three are 160, 4 (260 wrapped) and 104 (360 wrapped). A
// fourth channel is a constant 200, a partly transparent alpha.
images::Image gradient(std::uint32_t w, std::uint32_t h, int channels) {
  images::Image img{w, h, channels, {}};
  // The cast comes first so that the whole product is computed in size_t; in 32 bits a large width
  // times height would wrap.
  img.pixels.resize(static_cast<std::size_t>(w) * h * channels);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        img.pixels[(static_cast<std::size_t>(y) * w + x) * channels + c] =
            static_cast<std::uint8_t>(c == 3 ? 200 : (x * (c + 1) + y * 3) & 0xFF);
  return img;
}

std::string png_of(std::uint32_t w, std::uint32_t h, int channels) { return *images::encode_png(gradient(w, h, channels)); }

std::string webp_of(std::uint32_t w, std::uint32_t h) {
  images::Image img = gradient(w, h, 3);
  uint8_t* out = nullptr;
  // The stride of w * 3 matches rows stored without padding. Lossless encoding lets a test compare
  // decoded pixels with the gradient exactly.
  size_t n = WebPEncodeLosslessRGB(img.pixels.data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 3), &out);
  std::string s(reinterpret_cast<const char*>(out), n);
  // The encoder allocated this buffer, so WebPFree has to release it, and only after the copy
  // above.
  WebPFree(out);
  return s;
}

namespace {

// PNG stores integers with the highest byte first: 300 is written as 00 00 01 2C.
void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The length counts only the data, while the checksum covers type and data but not the length.
// Joining the two first lets one crc32 call cover both.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  out += body;
  put_be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                 static_cast<uInt>(body.size()))));
}

}  // namespace

std::string png_with(std::uint32_t w, std::uint32_t h, int depth, int colour, const std::string& idat) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  ihdr += static_cast<char>(depth);
  ihdr += static_cast<char>(colour);
  ihdr += std::string(3, '\0');  // deflate, adaptive filtering, not interlaced
  put_chunk(out, "IHDR", ihdr);
  // Colour type 3 stores palette indexes, so the palette must come before the image data. The
  // explicit length 6 is needed because the literal begins with zero bytes, which would otherwise
  // end the string at once.
  if (colour == 3) put_chunk(out, "PLTE", std::string("\0\0\0\xff\xff\xff", 6));
  // Written as given: the caller must supply a finished zlib stream of filtered rows, not raw
  // pixels.
  put_chunk(out, "IDAT", idat);
  put_chunk(out, "IEND", "");
  return out;
}

std::string grey_scan(std::uint32_t side) {
  z_stream z{};
  if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) throw std::runtime_error("deflateInit failed");
  std::string idat;
  // One byte longer than the pixels because each PNG row starts with its filter type; zero means
  // unfiltered. The fill below starts at index 1 to leave it alone.
  std::string row(side + 1, '\0');
  char buf[1 << 16];
  for (std::uint32_t y = 0; y < side; ++y) {
    std::fill(row.begin() + 1, row.end(), y < side / 10 ? '\0' : '\xff');
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = static_cast<uInt>(row.size());
    // Only the last row finishes the stream, so all rows end up in one zlib stream, as the image
    // data requires.
    const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled buffer means more output may be waiting, so deflate runs again. Once
    // space is left over, the row has been consumed and its memory can be reused for the next.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      idat.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return png_with(side, side, 8, 0, idat);
}

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
  // Closing the archive drops its own reference to the source. This extra one keeps the buffer
  // alive so the finished bytes can be read afterwards; the later zip_source_free releases it.
  zip_source_keep(buf);
  zip_t* z = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open_from_source");
  for (const auto& [name, data] : entries) {
    // The final 0 means libzip neither copies nor frees the data. The entries must stay alive
    // until zip_close, which is when they are read and compressed.
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    if (zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_file_add");
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  zip_source_open(buf);
  zip_source_seek(buf, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(buf);
  zip_source_seek(buf, 0, SEEK_SET);
  std::string out(static_cast<std::size_t>(size), '\0');
  zip_source_read(buf, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(buf);
  zip_source_free(buf);
  zip_error_fini(&err);
  return out;
}

std::string docx_of(const std::string& body_xml) {
  std::string doc = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
                    body_xml + "</w:body></w:document>";
  return zip_of({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", doc}});
}

// Slides are numbered from 1 in the given order, and the keys of the notes use that numbering. No
// relationship parts are written, so the number in the file name is all that ties notes to a
// slide.
std::string pptx_of(const std::vector<std::string>& slide_texts, const std::map<int, std::string>& notes) {
  std::vector<std::pair<std::string, std::string>> entries{{"[Content_Types].xml", "<Types/>"}};
  auto part = [](const std::string& text) {
    std::string paras;
    std::size_t start = 0;
    // One paragraph per line. Empty text gives none, but "a\n" gives two, the second empty,
    // because start may equal the size once. On the last line nl is npos and substr clips the
    // oversized count.
    while (start <= text.size() && !text.empty()) {
      auto nl = text.find('\n', start);
      paras += "<a:p><a:r><a:t>" + text.substr(start, nl - start) + "</a:t></a:r></a:p>";
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return R"(<p:sld xmlns:p="p" xmlns:a="a"><p:cSld><p:spTree><p:sp><p:txBody>)" + paras +
           "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
  };
  for (std::size_t i = 0; i < slide_texts.size(); ++i)
    entries.emplace_back(fmt::format("ppt/slides/slide{}.xml", i + 1), part(slide_texts[i]));
  for (const auto& [n, text] : notes) entries.emplace_back(fmt::format("ppt/notesSlides/notesSlide{}.xml", n), part(text));
  return zip_of(entries);
}

// Only the first sheet receives the given rows; further names get empty sheets. The shared id
// rId1, rId2 and so on links a sheet's name to its part, so both strings must be built with the
// same number.
std::string xlsx_of(const std::string& sheet_data_xml, const std::vector<std::string>& shared_strings,
                    const std::vector<std::string>& sheet_names) {
  std::string sheets, rels;
  std::vector<std::pair<std::string, std::string>> entries{{"[Content_Types].xml", "<Types/>"}};
  for (std::size_t i = 0; i < sheet_names.size(); ++i) {
    sheets += fmt::format(R"(<sheet name="{}" sheetId="{}" r:id="rId{}"/>)", sheet_names[i], i + 1, i + 1);
    rels += fmt::format(R"(<Relationship Id="rId{}" Target="worksheets/sheet{}.xml"/>)", i + 1, i + 1);
    entries.emplace_back(fmt::format("xl/worksheets/sheet{}.xml", i + 1),
                         "<worksheet><sheetData>" + (i == 0 ? sheet_data_xml : std::string()) + "</sheetData></worksheet>");
  }
  entries.emplace_back("xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets>)" + sheets + "</sheets></workbook>");
  entries.emplace_back("xl/_rels/workbook.xml.rels", "<Relationships>" + rels + "</Relationships>");
  std::string sst = "<sst>";
  for (const auto& s : shared_strings) sst += "<si><t>" + s + "</t></si>";
  entries.emplace_back("xl/sharedStrings.xml", sst + "</sst>");
  // Style 1 shows dates.
  entries.emplace_back("xl/styles.xml", R"(<styleSheet><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>)");
  return zip_of(entries);
}

std::string pdf_of(const std::vector<std::string>& page_texts) {
  std::vector<std::string> objects;  // object n is objects[n-1]
  const std::size_t n_pages = page_texts.size();
  // 1 catalog, 2 pages, 3 font, 4 image, then per page: page, content.
  std::string kids;
  // Four shared objects come first, then two per page: page 0 is objects 5 and 6, page 1 is 7 and
  // 8. The push order below must keep to this numbering, since the references are written before
  // the objects exist.
  for (std::size_t i = 0; i < n_pages; ++i) kids += fmt::format("{} 0 R ", 5 + 2 * i);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n_pages));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string pixels(200 * 200, '\0');
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i % 200);
  uLongf clen = compressBound(pixels.size());
  std::string packed(clen, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &clen, reinterpret_cast<const Bytef*>(pixels.data()), pixels.size());
  // The buffer was sized for the worst case and compress has put the real size into clen. Cutting
  // it here keeps the stream and its /Length in agreement.
  packed.resize(clen);
  objects.push_back(fmt::format(
      "<< /Type /XObject /Subtype /Image /Width 200 /Height 200 /ColorSpace /DeviceGray /BitsPerComponent 8 "
      "/Filter /FlateDecode /Length {} >>\nstream\n{}\nendstream",
      packed.size(), packed));
  for (std::size_t i = 0; i < n_pages; ++i) {
    const std::string& text = page_texts[i];
    // An image fills a unit square in PDF, so the matrix scales it to 200 by 200 points at (50,
    // 500). Text goes inside a parenthesised string, where unbalanced parentheses or backslashes
    // would change its meaning.
    std::string content = text.empty() ? "q 200 0 0 200 50 500 cm /Im1 Do Q"
                                       : fmt::format("BT /F1 18 Tf 72 720 Td ({}) Tj ET", text);
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> {}>> "
        "/Contents {} 0 R >>",
        text.empty() ? "/XObject << /Im1 4 0 R >> " : "", 6 + 2 * i));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, because the cross-reference table has to point at the
    // first byte of "n 0 obj".
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  std::size_t xref = out.size();
  // The count is one higher than the number of objects because entry 0 heads the list of free
  // ones. Every entry must be exactly 20 bytes, which is why there is a space before the newline.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (auto o : offsets) out += fmt::format("{:010} 00000 n \n", o);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

bool make_video(const std::string& path, int seconds) {
  proc::SpawnOptions o;
  o.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
            fmt::format("testsrc=duration={}:size=320x240:rate=10", seconds), "-pix_fmt", "yuv420p", path};
  o.inherit_env = true;
  o.pipe_stdin = false;
  auto child = proc::Child::spawn(o);
  if (!child) return false;
  // Waits at most 60 seconds. A failed wait and an unsuccessful exit both give false, as does a
  // program that could not be started, so the caller cannot tell them apart.
  auto out = child->wait_output(rt::CancellationToken{}, rt::deadline_in(std::chrono::seconds(60)));
  return out && out->status.success();
}

}  // namespace qm::agent::read::test
