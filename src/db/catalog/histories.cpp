#include "src/db/catalog/histories.h"

#include <cstdint>

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/db/catalog/store_support.h"
#include "src/db/catalog/row_read.h"

namespace qm::catalog {

namespace {

constexpr const char* kEntryColumns =
    "id, source_text, translated_text, source_language, target_language, model_id, created_at";

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the code point at `i` (valid UTF-8 assumed; a stray byte counts as itself).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) n = 1;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = static_cast<std::size_t>(n);
  return c;
}

// Start index of the code point that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

TranslationHistoryEntry read_entry(const db::Row& row) {
  TranslationHistoryEntry e;
  e.id = row.get<std::string>("id");
  e.source_text = row.get<std::string>("source_text");
  e.translated_text = row.get<std::string>("translated_text");
  e.source_language = row.get<std::string>("source_language");
  e.target_language = row.get<std::string>("target_language");
  e.model_id = rows::opt_text(row, "model_id");
  e.created_at = row.get<std::string>("created_at");
  return e;
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 1;
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = previous_start(text, end);
    std::size_t len = 1;
    if (start < begin || !is_white_space(decode_at(text, start, len)) || start + len != end) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

void insert_prompt_history(db::Connection& local, const std::string& content) {
  const std::string text = trim_unicode_space(content);
  if (text.empty()) return;
  const std::string now = qm::now_rfc3339();
  const std::string id = qm::uuid_v7();
  db::Transaction tx(local);
  local.execute(
      "INSERT INTO prompt_history (id, content, created_at) VALUES (?, ?, ?) ON CONFLICT(content) "
      "DO UPDATE SET created_at = excluded.created_at",
      id, text, now);
  local.execute(
      "DELETE FROM prompt_history WHERE id NOT IN ( SELECT id FROM prompt_history ORDER BY "
      "created_at DESC, id DESC LIMIT ? )",
      kPromptHistoryLimit);
  tx.commit();
}

std::vector<std::string> load_prompt_history(db::Connection& local) {
  std::vector<std::string> out;
  for (const auto& r : local.query("SELECT content FROM prompt_history ORDER BY created_at DESC, id DESC"))
    out.push_back(r.get<std::string>(0));
  return out;
}

std::optional<TranslationHistoryEntry> insert_translation_history(
    db::Connection& local, const CreateTranslationHistoryRequest& req) {
  const std::string source = trim_unicode_space(req.source_text);
  const std::string translated = trim_unicode_space(req.translated_text);
  if (source.empty() || translated.empty()) return std::nullopt;
  const std::string now = qm::now_rfc3339();
  const std::string id = qm::uuid_v7();
  db::Transaction tx(local);
  auto row = local.query_one(
      std::string("INSERT INTO translation_history (id, source_text, translated_text, "
                  "source_language, target_language, model_id, created_at) VALUES (?, ?, ?, ?, ?, "
                  "?, ?) ON CONFLICT(source_text, source_language, target_language) DO UPDATE SET "
                  "translated_text = excluded.translated_text, model_id = excluded.model_id, "
                  "created_at = excluded.created_at RETURNING ") +
          kEntryColumns,
      id, source, translated, req.source_language, req.target_language, req.model_id, now);
  TranslationHistoryEntry entry = read_entry(row);
  local.execute(
      "DELETE FROM translation_history WHERE id NOT IN ( SELECT id FROM translation_history ORDER "
      "BY created_at DESC, id DESC LIMIT ? )",
      kTranslationHistoryLimit);
  tx.commit();
  return entry;
}

std::vector<TranslationHistoryEntry> load_translation_history(db::Connection& local) {
  std::vector<TranslationHistoryEntry> out;
  for (const auto& r : local.query(std::string("SELECT ") + kEntryColumns +
                                   " FROM translation_history ORDER BY created_at DESC, id DESC"))
    out.push_back(read_entry(r));
  return out;
}

void delete_translation_history_row(db::Connection& local, const std::string& id) {
  local.execute("DELETE FROM translation_history WHERE id = ?", id);
}

void clear_translation_history_rows(db::Connection& local) {
  local.execute("DELETE FROM translation_history");
}

}  // namespace qm::catalog
