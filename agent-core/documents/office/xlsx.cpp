/*
 * Turns one worksheet of an .xlsx package into tab-separated text with column letters on top and
 * row numbers at the left. The workbook is opened first, because sheet paths, shared strings and
 * style kinds are needed before a cell can be read. The sheet and range arguments are checked
 * next, then the sheet is parsed once: cells inside the window go into a map, while the used range
 * grows over cells with a value wherever they lie. Positions are zero-based inside and become A1
 * style in text. Failures travel up as error values.
 */
#include <fmt/core.h>

#include <charconv>
#include <cmath>
#include <map>

#include "agent-core/documents/office/package.h"
#include "agent-core/documents/office/text_util.h"
#include "agent-core/documents/office/xml_walk.h"

namespace qm::documents::office {

namespace {

// These bounds match the last Excel cell, XFD1048576; parse_ref refuses references beyond them.
constexpr std::uint32_t kMaxCols = 16384;
constexpr std::uint32_t kMaxRows = 1048576;
// The message that refuses a larger range spells these two out as 200 × 100, so a change here
// needs a change there.
constexpr std::uint32_t kWindowRows = 200;
constexpr std::uint32_t kWindowCols = 100;

// B3, for example, is {2, 1}. Ranges built from two of these include both ends.
struct Pos {
  std::uint32_t row = 0;  // zero-based
  std::uint32_t col = 0;
};

// Base 26 without a zero digit, which is why n is lowered before each letter is taken. Column 26
// starts as n = 27: 26 % 26 gives "A", n becomes 1, and the next turn gives another "A", so the
// result is "AA".
std::string column_letters(std::uint32_t col) {
  std::string s;
  std::uint64_t n = static_cast<std::uint64_t>(col) + 1;
  while (n > 0) {
    --n;
    s.insert(s.begin(), static_cast<char>('A' + n % 26));
    n /= 26;
  }
  return s;
}

std::string format_ref(Pos p) { return column_letters(p.col) + std::to_string(static_cast<std::uint64_t>(p.row) + 1); }

// Reads letters, then digits, in either case. "AB12" gives col = 1 * 26 + 2 = 28 and row 12,
// returned as {11, 27}. A "$" is not a letter here, so "$A$1" is refused.
OfficeResult<Pos> parse_ref(std::string_view ref) {
  std::size_t i = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) ++i;
  std::string_view letters = ref.substr(0, i), rest = ref.substr(i);
  if (letters.empty() || rest.empty())
    return std::unexpected(OfficeError{fmt::format("Invalid cell reference \"{}\"; expected A1 style (e.g. A1:F40).", ref)});
  std::uint64_t col = 0;
  for (char c : letters) {
    std::uint64_t d = static_cast<std::uint64_t>((c >= 'a' ? c - 'a' : c - 'A') + 1);
    col = col * 26 + d;
    // Checked on each letter, so a long run of letters is refused before the 64-bit value can
    // wrap.
    if (col > UINT32_MAX) return std::unexpected(OfficeError{fmt::format("Column in \"{}\" is out of range.", ref)});
  }
  auto row = parse_unsigned(rest, UINT32_MAX);
  if (!row) return std::unexpected(OfficeError{fmt::format("Invalid row number in \"{}\".", ref)});
  // Without this check the subtraction in the return would wrap for row 0.
  if (*row == 0) return std::unexpected(OfficeError{fmt::format("\"{}\" uses a 0 row; rows start at 1.", ref)});
  if (col > kMaxCols || *row > kMaxRows)
    return std::unexpected(OfficeError{fmt::format("\"{}\" is outside the Excel sheet bounds.", ref)});
  return Pos{static_cast<std::uint32_t>(*row - 1), static_cast<std::uint32_t>(col - 1)};
}

// Gives the shortest digits that read back as the same double, with no exponent: 0.1 stays "0.1"
// and 1e21 is written out in full. Even the smallest doubles, with over 300 zeros after the point,
// fit in the 400 bytes.
std::string format_number(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s == "-0") s = "0";
  return s;
}

// Days since 1970-01-01 to a civil date.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves the origin to 0000-03-01, so that a leap day falls at the end of its year, then works in
  // eras of 400 years, or 146097 days. For z = 0 the era is 4, the year of era 369 and the day of
  // year 306, which is 1 January; the last line lifts 1969 to 1970 because January and February
  // belong to the next civil year.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// The whole part of the serial is the day and the fraction the time: 45292.5 in the 1900 system is
// epoch day 19723 plus half a day, "2024-01-01 12:00:00".
std::string format_datetime(double serial, bool date1904) {
  // Serial day 0 is 1899-12-31 in the 1900 system, which counts a 29 February 1900 that never
  // was; from serial 61 on, day 1 is therefore 1899-12-30.
  auto ms_total = static_cast<std::int64_t>(std::llround(serial * 86400000.0));
  // Rounds down for negative serials too, so that ms stays within 0 to 86399999. For -0.25 days is
  // -1 and ms is 64800000, which is 18:00 on the day before.
  std::int64_t days = ms_total >= 0 ? ms_total / 86400000 : -((-ms_total + 86399999) / 86400000);
  std::int64_t ms = ms_total - days * 86400000;
  std::int64_t epoch_days;  // 1970-01-01 relative
  if (date1904) {
    epoch_days = days - 24107;  // 1904-01-01 is day -24107
  } else {
    epoch_days = (days < 61 ? days + 1 : days) - 25569;  // 1899-12-30 is day -25569
  }
  std::int64_t y;
  unsigned mo, d;
  civil_from_days(epoch_days, y, mo, d);
  std::int64_t h = ms / 3600000, mi = ms / 60000 % 60, s = ms / 1000 % 60, milli = ms % 1000;
  // A value at exact midnight prints as a bare date, and milliseconds appear when they are not
  // zero.
  if (ms == 0) return fmt::format("{:04}-{:02}-{:02}", y, mo, d);
  if (milli != 0) return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", y, mo, d, h, mi, s, milli);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, mo, d, h, mi, s);
}

// Only Date changes how a cell is printed. A Duration goes through format_number like Plain, so
// 1.5 under "[h]:mm" prints as "1.5" days and not as a calendar date.
enum class NumKind { Plain, Date, Duration };

// Whether a number format shows a date or a time span: date and time letters outside quoted
// text, escapes and bracketed sections; a bracketed elapsed-time code ([h], [mm], [ss]) marks a span.
NumKind classify_format(std::string_view code) {
  // Remembers a date letter but keeps scanning, because a later elapsed-time bracket in the same
  // section still turns the answer into Duration.
  bool date = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      auto e = code.find('"', i + 1);
      if (e == std::string_view::npos) break;
      i = e;
    } else if (c == '\\' || c == '_' || c == '*') {
      // The character after a backslash, "_" or "*" is a literal, a width or a fill, so it is
      // skipped: "0_d" stays Plain.
      ++i;
    } else if (c == '[') {
      // Skipping the bracket as a whole keeps the "d" in "[Red]0.00" from counting as a day.
      auto e = code.find(']', i + 1);
      if (e == std::string_view::npos) break;
      std::string_view inner = code.substr(i + 1, e - i - 1);
      if (!inner.empty() && (inner[0] == 'h' || inner[0] == 'H' || inner[0] == 'm' || inner[0] == 'M' ||
                             inner[0] == 's' || inner[0] == 'S') &&
          inner.find_first_not_of("hHmMsS") == std::string_view::npos)
        return NumKind::Duration;
      i = e;
    } else if (c == ';') {
      break;  // the first section decides
    } else {
      // Setting bit 0x20 lower-cases ASCII letters. "General" holds none of the five letters and
      // stays Plain.
      char l = static_cast<char>(c | 0x20);
      if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') date = true;
    }
  }
  return date ? NumKind::Date : NumKind::Plain;
}

// Used for format ids that the styles part does not define itself, where there is no code to scan.
NumKind builtin_kind(std::uint32_t id) {
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return NumKind::Date;
  if (id >= 45 && id <= 47) return id == 46 ? NumKind::Duration : NumKind::Date;
  return NumKind::Plain;
}

// Tabs and line breaks become spaces since they separate cells and rows in the output. The limit
// is 500 code points, not bytes: the cut is made where the 501st begins, so no UTF-8 sequence is
// split and a text of exactly 500 stays whole. The appended bytes are an ellipsis.
std::string clip_cell_text(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == 500) {
        s.resize(i);
        return s + "\xE2\x80\xA6";
      }
      ++chars;
    }
  }
  return s;
}

// The concatenated text of the "t" elements under `n`, leaving out phonetic runs.
std::string rich_text(const pugi::xml_node& n) {
  std::string out;
  std::vector<pugi::xml_node> stack{n};
  // Depth-first, in document order, without recursion.
  std::vector<pugi::xml_node> order;
  while (!stack.empty()) {
    pugi::xml_node cur = stack.back();
    stack.pop_back();
    if (cur.type() != pugi::node_element) continue;
    std::string_view ln = local_name(cur);
    if (ln == "rPh") continue;
    if (ln == "t") {
      out += cur.text().get();
      continue;
    }
    std::vector<pugi::xml_node> kids;
    for (auto k : cur.children()) kids.push_back(k);
    // Pushed in reverse, so that the first child is popped first and the text comes out in
    // document order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

// Looks at direct children and ignores the namespace prefix, so "x:sheetData" matches "sheetData".
// With no match it returns a null node, which pugixml treats as having no children or text, so
// callers can loop over the result unchecked.
pugi::xml_node child_local(const pugi::xml_node& n, std::string_view name) {
  for (auto c : n.children())
    if (c.type() == pugi::node_element && local_name(c) == name) return c;
  return {};
}

OfficeResult<void> parse_part(pugi::xml_document& doc, const std::string& text, const std::string& what) {
  // Both this test and the count below work on the raw text, so an oversized part is refused
  // before a tree is built for it.
  if (has_doctype_text(text)) return std::unexpected(OfficeError{kDoctypeRefused});
  if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')) > kMaxXmlElements * 2)
    return std::unexpected(OfficeError{what + ": too many XML elements"});
  // parse_ws_pcdata keeps text made of spaces alone, such as a shared string holding a single
  // blank.
  auto r = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!r) return std::unexpected(OfficeError{fmt::format("{}: {} at offset {}", what, r.description(), r.offset)});
  return {};
}

struct Workbook {
  // names and paths run in parallel: the same index means the same sheet, in workbook order.
  std::vector<std::string> names;
  std::vector<std::string> paths;
  bool date1904 = false;
  // shared is indexed by the value of cells of type "s", xf_kinds by a cell's "s" attribute. Both
  // rely on keeping the order of the file.
  std::vector<std::string> shared;
  std::vector<NumKind> xf_kinds;
};

// "/xl/a.xml" gives "xl/a.xml", "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml", and
// "../a.xml" gives "a.xml", as package part names carry no leading slash.
std::string resolve_target(std::string_view target) {
  if (target.starts_with("/")) return std::string(target.substr(1));
  std::string t(target);
  // Relative to the workbook part's folder.
  std::string base = "xl/";
  while (t.starts_with("../")) {
    t = t.substr(3);
    base.clear();
  }
  return base + t;
}

// The workbook part must exist, while relationships, shared strings and styles may be absent. One
// that is present but cannot be read or parsed fails the whole call.
OfficeResult<Workbook> open_workbook(const Package& pkg) {
  Workbook wb;
  auto wtext = pkg.read_part("xl/workbook.xml");
  if (!wtext) return std::unexpected(wtext.error());
  pugi::xml_document wdoc;
  if (auto ok = parse_part(wdoc, *wtext, "xl/workbook.xml"); !ok) return std::unexpected(ok.error());
  pugi::xml_node root = wdoc.document_element();
  if (auto pr = child_local(root, "workbookPr")) {
    std::string v = pr.attribute("date1904").value();
    wb.date1904 = v == "1" || v == "true";
  }
  std::map<std::string, std::string> rels;
  if (pkg.has("xl/_rels/workbook.xml.rels")) {
    auto rtext = pkg.read_part("xl/_rels/workbook.xml.rels");
    if (!rtext) return std::unexpected(rtext.error());
    pugi::xml_document rdoc;
    if (auto ok = parse_part(rdoc, *rtext, "xl/_rels/workbook.xml.rels"); !ok) return std::unexpected(ok.error());
    for (auto r : rdoc.document_element().children())
      if (local_name(r) == "Relationship") rels[r.attribute("Id").value()] = resolve_target(r.attribute("Target").value());
  }
  if (auto sheets = child_local(root, "sheets")) {
    for (auto s : sheets.children()) {
      if (s.type() != pugi::node_element || local_name(s) != "sheet") continue;
      std::string rid;
      for (auto a : s.attributes()) {
        std::string_view an = a.name();
        // The relationships namespace may be bound to a prefix other than "r", so any prefixed
        // "id" is accepted.
        if (an == "r:id" || an.ends_with(":id")) rid = a.value();
      }
      wb.names.emplace_back(s.attribute("name").value());
      auto it = rels.find(rid);
      // An empty path keeps the two lists aligned when the relationship is unknown; the error
      // comes when that sheet is chosen.
      wb.paths.push_back(it != rels.end() ? it->second : "");
    }
  }
  if (pkg.has("xl/sharedStrings.xml")) {
    auto stext = pkg.read_part("xl/sharedStrings.xml");
    if (!stext) return std::unexpected(stext.error());
    pugi::xml_document sdoc;
    if (auto ok = parse_part(sdoc, *stext, "xl/sharedStrings.xml"); !ok) return std::unexpected(ok.error());
    // An item without text still takes a slot, otherwise later indexes would point at the wrong
    // string.
    for (auto si : sdoc.document_element().children())
      if (si.type() == pugi::node_element && local_name(si) == "si") wb.shared.push_back(rich_text(si));
  }
  if (pkg.has("xl/styles.xml")) {
    auto ytext = pkg.read_part("xl/styles.xml");
    if (!ytext) return std::unexpected(ytext.error());
    pugi::xml_document ydoc;
    if (auto ok = parse_part(ydoc, *ytext, "xl/styles.xml"); !ok) return std::unexpected(ok.error());
    std::map<std::uint32_t, NumKind> custom;
    if (auto fmts = child_local(ydoc.document_element(), "numFmts"))
      for (auto f : fmts.children())
        if (local_name(f) == "numFmt")
          custom[f.attribute("numFmtId").as_uint()] = classify_format(f.attribute("formatCode").value());
    if (auto xfs = child_local(ydoc.document_element(), "cellXfs"))
      for (auto xf : xfs.children()) {
        if (xf.type() != pugi::node_element || local_name(xf) != "xf") continue;
        std::uint32_t id = xf.attribute("numFmtId").as_uint();
        // A format defined in the file wins over the built-in meaning of the same id.
        auto it = custom.find(id);
        wb.xf_kinds.push_back(it != custom.end() ? it->second : builtin_kind(id));
      }
  }
  return wb;
}

struct Cell {
  std::string value;
  std::string formula;
};

}  // namespace

// Without a sheet name the first sheet is used. Range problems are reported before the sheet part
// is read.
OfficeResult<std::string> extract_xlsx_text(std::string_view bytes, const std::optional<std::string>& sheet,
                                            const std::optional<std::string>& range, bool formulas) {
  if (auto ok = check_ooxml_container(bytes); !ok) return std::unexpected(ok.error());
  auto pkg = Package::open(bytes);
  if (!pkg) return std::unexpected(OfficeError{"Failed to open spreadsheet: " + pkg.error().message});
  auto wb = open_workbook(*pkg);
  if (!wb) return std::unexpected(OfficeError{"Failed to open spreadsheet: " + wb.error().message});
  if (wb->names.empty()) return std::string("[XLSX] No worksheets.");

  std::string joined;
  for (std::size_t i = 0; i < wb->names.size(); ++i) joined += (i ? ", " : "") + wb->names[i];
  std::size_t index = 0;
  if (sheet) {
    auto it = std::find(wb->names.begin(), wb->names.end(), *sheet);
    if (it == wb->names.end())
      return std::unexpected(OfficeError{fmt::format("Sheet \"{}\" not found. Sheets: {}", *sheet, joined)});
    index = static_cast<std::size_t>(it - wb->names.begin());
  }
  const std::string& name = wb->names[index];

  // The window from the range text, when one is given.
  Pos start{0, 0}, end{};
  std::string range_text;
  if (range) {
    std::string r(trim_ws(*range));
    for (char& c : r)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    range_text = r;
    auto colon = r.find(':');
    // A reference without a colon serves as both ends, so "B2" is a window of one cell.
    std::string a = colon == std::string::npos ? r : r.substr(0, colon);
    std::string b = colon == std::string::npos ? r : r.substr(colon + 1);
    auto pa = parse_ref(a);
    if (!pa) return std::unexpected(pa.error());
    auto pb = parse_ref(b);
    if (!pb) return std::unexpected(pb.error());
    // Refusing reversed ends here also keeps the unsigned subtractions for rows and cols from
    // wrapping.
    if (pb->row < pa->row || pb->col < pa->col)
      return std::unexpected(
          OfficeError{fmt::format("Range \"{}\" ends before it starts; use the form A1:F40.", range_text)});
    start = *pa;
    end = *pb;
  } else {
    // Without a range the window starts at A1 and spans 26 columns, with 20 rows for a preview or
    // 200 for a named sheet. The end is inclusive, hence the minus one.
    end = Pos{(sheet ? kWindowRows : 20) - 1, 25};
  }
  std::uint64_t rows = static_cast<std::uint64_t>(end.row) - start.row + 1;
  std::uint64_t cols = static_cast<std::uint64_t>(end.col) - start.col + 1;
  if (rows > kWindowRows || cols > kWindowCols)
    return std::unexpected(OfficeError{fmt::format(
        "Requested range is {} rows \xC3\x97 {} columns; the limit is 200 \xC3\x97 100. Narrow the range.", rows, cols)});

  // Read the sheet: the used range over every cell with a value, the cells of the widest window kept.
  const std::string& part = wb->paths[index];
  auto read_fail = [&](const std::string& why) {
    return std::unexpected(OfficeError{fmt::format("Failed to read sheet \"{}\": {}", name, why)});
  };
  if (part.empty()) return read_fail("the sheet's part is not named in the workbook relationships");
  auto stext = pkg->read_part(part);
  if (!stext) return read_fail(stext.error().message);
  pugi::xml_document sdoc;
  if (auto ok = parse_part(sdoc, *stext, part); !ok) return read_fail(ok.error().message);
  pugi::xml_node data = child_local(sdoc.document_element(), "sheetData");
  std::optional<Pos> used_lo, used_hi;
  std::map<std::pair<std::uint32_t, std::uint32_t>, Cell> cells;
  // Rows and cells may leave out their "r" attribute; they then take the place after the one
  // before. An unreadable "r" falls back the same way.
  std::uint32_t next_row = 0;
  for (auto row : data.children()) {
    if (row.type() != pugi::node_element || local_name(row) != "row") continue;
    std::uint32_t r = next_row;
    if (auto ra = row.attribute("r")) {
      auto n = parse_unsigned(ra.value(), kMaxRows);
      if (n && *n > 0) r = static_cast<std::uint32_t>(*n - 1);
    }
    next_row = r + 1;
    std::uint32_t next_col = 0;
    for (auto c : row.children()) {
      if (c.type() != pugi::node_element || local_name(c) != "c") continue;
      Pos p{r, next_col};
      if (auto ref = c.attribute("r")) {
        auto pr = parse_ref(ref.value());
        // A cell's own reference decides both row and column, even against the number of the row
        // element around it.
        if (pr) p = *pr;
      }
      next_col = p.col + 1;
      std::string t = c.attribute("t").value();
      pugi::xml_node v = child_local(c, "v");
      pugi::xml_node f = child_local(c, "f");
      std::optional<std::string> value;
      if (t == "inlineStr") {
        if (auto is = child_local(c, "is")) value = rich_text(is);
      } else if (v) {
        std::string raw = v.text().get();
        if (t == "s") {
          auto i = parse_unsigned(raw, UINT32_MAX);
          // A bad or out-of-range index gives an empty text, which still counts as a value for the
          // used range.
          value = i && *i < wb->shared.size() ? wb->shared[*i] : std::string();
        } else if (t == "b") {
          value = raw == "1" || raw == "true" ? "true" : "false";
        } else if (t == "e" || t == "str" || t == "d") {
          value = raw;
        } else {
          double d = 0;
          auto res = std::from_chars(raw.data(), raw.data() + raw.size(), d);
          // Text that does not start with a number is shown as stored.
          if (res.ec != std::errc()) {
            value = raw;
          } else {
            // A missing attribute reads as 0, the first style entry.
            std::uint32_t s = c.attribute("s").as_uint();
            NumKind k = s < wb->xf_kinds.size() ? wb->xf_kinds[s] : NumKind::Plain;
            value = k == NumKind::Date ? format_datetime(d, wb->date1904) : format_number(d);
          }
        }
      }
      if (value) {
        if (!used_lo) {
          used_lo = p;
          used_hi = p;
        }
        used_lo->row = std::min(used_lo->row, p.row);
        used_lo->col = std::min(used_lo->col, p.col);
        used_hi->row = std::max(used_hi->row, p.row);
        used_hi->col = std::max(used_hi->col, p.col);
      }
      // Cells outside the window are counted above but not stored, so the map holds at most 200 *
      // 100 entries.
      if (p.row >= start.row && p.row <= end.row && p.col >= start.col && p.col <= end.col) {
        Cell& cell = cells[{p.row, p.col}];
        if (value) cell.value = *value;
        if (formulas && f) cell.formula = f.text().get();
      }
    }
  }

  if (!range) {
    if (!used_lo) return fmt::format("[XLSX: {} sheets: {}]\n\nSheet \"{}\": empty.", wb->names.size(), joined, name);
    // The default window shrinks to the last used row and column, while a range the caller gave is
    // printed in full, blanks included.
    end.row = std::min(end.row, used_hi->row);
    end.col = std::min(end.col, used_hi->col);
  }
  std::string used = used_lo ? format_ref(*used_lo) + ":" + format_ref(*used_hi) : "empty";
  std::string out = fmt::format("[XLSX: {} sheets: {}]\n\n--- Sheet \"{}\": {}:{}, used {} ---\n", wb->names.size(),
                                joined, name, format_ref(start), format_ref(end), used);
  if (!sheet && !range) out += "(preview only; pass \"sheet\" to choose a sheet and \"range\" to page)\n";
  if (formulas) out += "(formulas shown where present)\n";
  out += "\nrow";
  for (std::uint32_t c = start.col; c <= end.col; ++c) out += "\t" + column_letters(c);
  out += "\n";
  for (std::uint32_t r = start.row; r <= end.row; ++r) {
    out += std::to_string(static_cast<std::uint64_t>(r) + 1);
    for (std::uint32_t c = start.col; c <= end.col; ++c) {
      out += '\t';
      auto it = cells.find({r, c});
      // The tab is already written, so a missing cell leaves an empty field and later columns stay
      // in line.
      if (it == cells.end()) continue;
      // A formula takes the place of its value; it is filled in only when formulas were asked for.
      out += clip_cell_text(!it->second.formula.empty() ? "=" + it->second.formula : it->second.value);
    }
    out += "\n";
  }
  return out;
}

}  // namespace qm::documents::office
