#pragma once
// Plain text of office documents and PDFs for the interface's document preview and for PDFs the
// user attaches. The commands only dispatch and report: the readers of agent-core do the work.
// A stored document is read only inside the attachments folder; a PDF path is one the user
// picked in the interface, and no model tool reaches these commands.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/commands/call.h"

namespace qm::commands {

// The lower-cased extension of a name's last component; empty when it has none (".env" and
// "README" have none).
std::string document_extension(std::string_view name);

// The text of an office document chosen by the name's extension; throws CommandError with the
// refusal or the reader's message.
std::string extract_office_text(std::string_view bytes, std::string_view file_name);

std::string extract_office_text_from_base64(const std::string& base64, const std::string& file_name);
std::string extract_office_text_from_storage(const std::string& storage_path);
std::string extract_pdf_text_from_base64(const std::string& base64);
std::string extract_pdf_text_from_path(const std::string& path);

namespace ipc {
using DocumentHandler = nlohmann::ordered_json(commands::Call&);
DocumentHandler extract_office_text_from_base64, extract_office_text_from_storage, extract_pdf_text_from_base64,
    extract_pdf_text_from_path;
}  // namespace ipc

}  // namespace qm::commands
