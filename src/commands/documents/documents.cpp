/*
 * Turns documents into plain text along two routes. Office bytes, from base64 or from storage,
 * meet in extract_office_text, which picks a reader by the name's extension; PDFs reach their
 * reader as decoded bytes or through the opened file. Readers report failure in their result, and
 * it becomes a CommandError here, so the handlers just pass the text on.
 */
#include "src/commands/documents/documents.h"

#include "agent-core/documents/office/office.h"
#include "agent-core/documents/pdf/pdf.h"
#include "platform/crypto/base64.h"
#include "platform/text/ascii.h"
#include "src/commands/resources/picked_file.h"
#include "src/services/storage.h"

namespace qm::commands {
namespace {

namespace office = documents::office;

std::string as_text(const crypto::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string pdf_text(std::string_view bytes) {
  auto text = documents::pdf::extract_pdf_text(bytes);
  if (!text) throw CommandError("Failed to extract PDF text: " + text.error());
  return std::move(*text);
}

}  // namespace

// The last component is cut out first so that a dot in a folder name does not count: "v1.2/readme"
// gives an empty string, "a/Report.Final.DOCX" gives "docx", and "notes." gives an empty string as
// well.
std::string document_extension(std::string_view name) {
  const auto slash = name.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || last == "..") return "";
  return text::ascii_lower(last.substr(dot + 1));
}

std::string extract_office_text(std::string_view bytes, std::string_view file_name) {
  const std::string ext = document_extension(file_name);
  // Legacy formats are refused before a reader is chosen, so they get their own message instead of
  // the general "Unsupported" one below.
  if (office::is_legacy_office_extension(ext)) throw CommandError(office::legacy_office_message(ext));
  office::OfficeResult<std::string> text;
  // Macro-enabled files share the reader of their plain form. The comparisons rely on
  // document_extension having lower-cased the extension.
  if (ext == "docx" || ext == "docm") text = office::extract_docx_text(bytes);
  else if (ext == "pptx" || ext == "pptm") text = office::extract_pptx_text(bytes);
  else if (ext == "xlsx" || ext == "xlsm") text = office::extract_xlsx_text(bytes, std::nullopt, std::nullopt, false);
  else throw CommandError("Unsupported office extension \"." + ext + "\" for text extraction.");
  if (!text) throw CommandError(text.error().message);
  return std::move(*text);
}

std::string extract_office_text_from_base64(const std::string& base64, const std::string& file_name) {
  auto bytes = crypto::base64_decode(base64);
  if (!bytes) throw CommandError("Failed to decode document data: " + bytes.error());
  // The string from as_text is a temporary that the callee only views; it lives until the call
  // ends, and the returned text owns its characters.
  return extract_office_text(as_text(*bytes), file_name);
}

std::string extract_office_text_from_storage(const std::string& storage_path) {
  auto bytes = services::read_storage_bytes(storage_path);
  if (!bytes) throw CommandError(bytes.error());
  // The bytes are viewed, not copied, so `bytes` must outlive the call. The storage path doubles
  // as the file name whose extension chooses the reader.
  return extract_office_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                             storage_path);
}

std::string extract_pdf_text_from_base64(const std::string& base64) {
  auto bytes = crypto::base64_decode(base64);
  if (!bytes) throw CommandError("Failed to decode PDF data: " + bytes.error());
  return pdf_text(as_text(*bytes));
}

// The reader opens the picked file itself and reads it in place, so a large file costs no more
// memory than the document's structure and text.
std::string extract_pdf_text_from_path(const std::string& path) {
  auto fd = open_picked_file(path);
  if (!fd) throw CommandError("Failed to read PDF " + path + ": " + fd.error());
  // `fd` has to stay in scope during the read, since only its raw handle is passed on.
  auto text = pdf_text_in_place(fd->get());
  if (!text) throw CommandError("Failed to extract PDF text: " + text.error());
  return std::move(*text);
}

namespace ipc {

using nlohmann::ordered_json;

ordered_json extract_office_text_from_base64(commands::Call& call) {
  auto base64 = call.arg<std::string>("base64");
  auto name = call.arg<std::string>("fileName");
  return commands::extract_office_text_from_base64(base64, name);
}
ordered_json extract_office_text_from_storage(commands::Call& call) {
  return commands::extract_office_text_from_storage(call.arg<std::string>("storagePath"));
}
ordered_json extract_pdf_text_from_base64(commands::Call& call) {
  return commands::extract_pdf_text_from_base64(call.arg<std::string>("base64"));
}
ordered_json extract_pdf_text_from_path(commands::Call& call) {
  return commands::extract_pdf_text_from_path(call.arg<std::string>("path"));
}

}  // namespace ipc
}  // namespace qm::commands
