/*
 * Opens Office packages as ZIP archives in memory with libzip and reads their parts as bounded,
 * validated UTF-8. Package::open first runs the container check, which opens and discards an
 * archive of its own, and then opens a second one that the Package keeps. Parts are then listed,
 * located and read by name through that shared handle. Two helpers serve the text extractors: one
 * cuts output to the read limit, the other expands XML entity references.
 */
#include <fmt/core.h>

#include "agent-core/documents/office/package.h"
#include "platform/text/utf8.h"

namespace qm::documents::office {

namespace {

// Decodes each sequence by hand and rejects stray continuation bytes, sequences cut off by the end
// of the string, overlong forms, surrogates and values above 0x10FFFF. For example E2 82 AC starts
// as 2, becomes 0x82 and then 0x20AC, which is accepted. An empty string is valid.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // Lead bytes C0 and C1 could only begin overlong two-byte forms, so the range starts at C2 and
    // the range check below needs no case for two bytes.
    std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k < n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

// Copies the message, because libzip's string belongs to the error object and is gone after
// zip_error_fini.
std::string zip_reason(zip_error_t* e) {
  std::string r = zip_error_strerror(e);
  return r;
}

}  // namespace

// The comparison is exact: "docx" matches, while "DOCX" and ".docx" do not.
bool is_office_extension(std::string_view e) {
  return e == "docx" || e == "docm" || e == "xlsx" || e == "xlsm" || e == "pptx" || e == "pptm";
}

bool is_legacy_office_extension(std::string_view e) { return e == "doc" || e == "xls" || e == "ppt"; }

std::string legacy_office_message(std::string_view ext) {
  return fmt::format(
      "Legacy binary Office format \".{}\" is not supported. Save it as .docx/.xlsx/.pptx (or convert with "
      "LibreOffice) and read again.",
      ext);
}

// On success the caller owns the archive and must close or discard it. The error object is
// finished on every path.
std::expected<zip_t*, std::string> open_zip(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer, which stays the caller's.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    std::string r = zip_reason(&err);
    zip_error_fini(&err);
    return std::unexpected(r);
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) {
    std::string r = zip_reason(&err);
    // A failed open leaves the source with us; a successful one hands it to the archive, which
    // frees it when closed.
    zip_source_free(src);
    zip_error_fini(&err);
    return std::unexpected(r);
  }
  zip_error_fini(&err);
  return z;
}

// Works from the ZIP directory alone and unpacks nothing, so the sizes tested here are the ones
// the archive declares; read_part bounds the real ones.
OfficeResult<void> check_ooxml_container(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")
    return std::unexpected(OfficeError{
        "File is an OLE compound document: it is either password-protected (encrypted OOXML) or a legacy binary "
        "Office format. Decrypt it or save as .docx/.xlsx/.pptx first."});
  // Besides the usual local file header, the end record of an empty archive and the marker of a
  // split archive are let through to libzip.
  if (b.size() < 4 || !(b.substr(0, 4) == "PK\x03\x04" || b.substr(0, 4) == "PK\x05\x06" || b.substr(0, 4) == "PK\x07\x08"))
    return std::unexpected(OfficeError{"File does not have a ZIP container; it is not a valid OOXML document."});
  auto z = open_zip(b);
  if (!z) return std::unexpected(OfficeError{"Invalid ZIP container: " + z.error()});
  // Every return below, error or not, discards the archive through this guard.
  std::unique_ptr<zip_t, void (*)(zip_t*)> guard(*z, [](zip_t* p) { zip_discard(p); });
  zip_int64_t count = zip_get_num_entries(*z, 0);
  if (count > static_cast<zip_int64_t>(kMaxEntries))
    return std::unexpected(OfficeError{fmt::format("ZIP container has {} entries (limit 4096).", count)});
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(*z, static_cast<zip_uint64_t>(i), 0, &st) != 0)
      return std::unexpected(OfficeError{fmt::format("Invalid ZIP entry {}: {}", i, zip_strerror(*z))});
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return std::unexpected(OfficeError{fmt::format("Invalid ZIP entry {}: password required to decrypt file", i)});
    std::string name = st.name ? st.name : "";
    if (st.size > kMaxEntryBytes)
      return std::unexpected(
          OfficeError{fmt::format("ZIP entry \"{}\" declares {} bytes (limit 67108864).", name, st.size)});
    // The sum sticks at the maximum instead of wrapping round to a small total. Each entry may
    // pass its own limit while the package fails: four entries of 67108864 bytes make exactly
    // 268435456 and are accepted, a fifth of any size above zero is refused.
    total = total > UINT64_MAX - st.size ? UINT64_MAX : total + st.size;
  }
  if (total > kMaxPackageBytes)
    return std::unexpected(
        OfficeError{fmt::format("ZIP package declares {} uncompressed bytes (limit 268435456).", total)});
  return {};
}

OfficeResult<Package> Package::open(std::string_view bytes) {
  if (auto ok = check_ooxml_container(bytes); !ok) return std::unexpected(ok.error());
  auto z = open_zip(bytes);
  if (!z) return std::unexpected(OfficeError{"Invalid ZIP container: " + z.error()});
  Package p;
  // Copies of a Package share this one archive, and the last of them discards it. The bytes must
  // stay alive until then.
  p.zip_ = std::shared_ptr<zip_t>(*z, Closer{});
  return p;
}

std::vector<std::string> Package::names() const {
  std::vector<std::string> out;
  zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    // Names that are not UTF-8 come back decoded from code page 437 by the library's guess.
    const char* n = zip_get_name(zip_.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    out.emplace_back(n ? n : "");
  }
  return out;
}

bool Package::has(const std::string& name) const { return zip_name_locate(zip_.get(), name.c_str(), 0) >= 0; }

OfficeResult<std::string> Package::read_part(const std::string& name) const {
  zip_int64_t idx = zip_name_locate(zip_.get(), name.c_str(), 0);
  if (idx < 0) return std::unexpected(OfficeError{fmt::format("Missing OOXML part \"{}\".", name)});
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(idx), 0, &st) != 0)
    return std::unexpected(OfficeError{fmt::format("Failed to read \"{}\": {}", name, zip_strerror(zip_.get()))});
  // Tested before the reserve below, which allocates the declared size in one go.
  if (st.size > kMaxEntryBytes)
    return std::unexpected(OfficeError{fmt::format("Part \"{}\" declares {} bytes (limit 67108864).", name, st.size)});
  zip_file_t* f = zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(idx), 0);
  if (!f) return std::unexpected(OfficeError{fmt::format("Failed to read \"{}\": {}", name, zip_strerror(zip_.get()))});
  std::string data;
  data.reserve(static_cast<std::size_t>(st.size));
  char buf[65536];
  for (;;) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      // The message is copied before zip_fclose, which frees the error it comes from.
      std::string r = zip_error_strerror(zip_file_get_error(f));
      zip_fclose(f);
      return std::unexpected(OfficeError{fmt::format("Failed to read \"{}\": {}", name, r)});
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    // The test follows the append, so data can pass the limit by at most one buffer of 65536 bytes
    // before the part is refused. Exactly the limit is accepted.
    if (data.size() > kMaxEntryBytes) {
      zip_fclose(f);
      return std::unexpected(OfficeError{fmt::format("Part \"{}\" exceeds the uncompressed size limit.", name)});
    }
  }
  zip_fclose(f);
  if (!valid_utf8(data)) return std::unexpected(OfficeError{fmt::format("Part \"{}\" is not valid UTF-8.", name)});
  return data;
}

// Counts characters by their first bytes, skipping continuation bytes (10xxxxxx), and cuts just
// before the first byte of character 400,001. A multi-byte character is therefore never split, and
// a text of exactly 400,000 characters comes back whole with false.
std::pair<std::string, bool> truncate_to_read_limit(std::string text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == kReadLimitChars) {
        text.resize(i);
        return {std::move(text), true};
      }
      ++chars;
    }
  }
  return {std::move(text), false};
}

// Handles the five predefined XML names and numeric references: "#65" and "#x41" both append "A".
// Whatever cannot be expanded is written back as it stood, so "nbsp" appends "&nbsp;" and no text
// is lost.
void append_entity_reference(std::string& out, std::string_view name) {
  auto literal = [&] { out += "&" + std::string(name) + ";"; };
  if (name == "quot") out += '"';
  else if (name == "apos") out += '\'';
  else if (name == "amp") out += '&';
  else if (name == "lt") out += '<';
  else if (name == "gt") out += '>';
  else if (name.size() > 1 && name[0] == '#') {
    // Only a lower-case x marks hexadecimal; in "#X41" the X fails as a digit and the reference
    // stays literal.
    bool hex = name[1] == 'x';
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return literal();
    std::uint64_t v = 0;
    for (char c : digits) {
      int d = (c >= '0' && c <= '9') ? c - '0' : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10 : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return literal();
      v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
      // Testing after every digit keeps v small enough that the next multiplication cannot
      // overflow, however long the number is.
      if (v > 0x10FFFF) return literal();
    }
    if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return literal();
    text::append_utf8(out, static_cast<std::uint32_t>(v));
  } else {
    literal();
  }
}

}  // namespace qm::documents::office
