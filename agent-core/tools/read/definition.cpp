/*
 * Supplies what a model is told about the read tool: a prose description and a JSON schema of its
 * arguments. Neither enforces anything; the branches check the arguments when a read runs, so a
 * limit or rule quoted here has to be kept equal to the code that applies it. The schema is
 * assembled by a private builder and handed out from a single stored instance.
 */
#include "agent-core/tools/read/read_tool.h"

namespace qm::agent::read {

// Neighbouring literals are joined with nothing between them, so a piece that ends in mid-sentence
// needs its own trailing space. Several promises are kept elsewhere: scanned_page_note returns the
// page image for a scan, and read_pdf_question insists on a single page.
std::string read_tool_description() {
  return "Read the contents of a file from the filesystem, a remote URL, or a conversation reference "
         "(attachment://... for chat attachments, tool-output://... for saved tool output). Local paths: for text "
         "files, returns content with line numbers; for image files (PNG, JPEG, GIF, WebP, BMP), returns metadata "
         "and base64-encoded data; for PDF files, extracts and returns the text content; use \"pages\" for a "
         "1-based page selection (e.g. \"3\", \"1-5\", \"1,4,7\"); pages without a text layer (scans) return their "
         "page image, and \"question\" with a single page asks a vision model about that page; for Office files, "
         ".docx/.pptx return Markdown (headings, lists, tables, slide text) and .xlsx/.xlsm return a bounded TSV "
         "view with a sheet list; use \"sheet\" and \"range\" (A1 style) to page spreadsheets, and \"formulas\" to "
         "show formulas; legacy .doc/.xls/.ppt are not supported; video files (mp4, mov, m4v, webm, mkv, avi) "
         "return metadata and a 6-frame contact sheet (\"time\" selects one frame; needs ffmpeg). supports line "
         "ranges and negative offset for text files (e.g. -20 reads the last 20 lines). URLs (http/https): image "
         "URLs return metadata and base64-encoded data (or a vision-model answer when the \"question\" argument is "
         "set); text/JSON/XML URLs return the raw text (capped); use web_fetch for article extraction or binary "
         "content. For image files or image URLs, the optional \"question\" argument returns a text answer from a "
         "vision-capable model instead of the image data.";
}

namespace {

// Every object's keys are written in ascending byte order, as providers are sent them.
Json build_read_schema() {
  // Builds one property entry. "description" is set before "type" to keep the ascending key order
  // inside the entry as well.
  auto param = [](const char* type, const char* description) {
    Json p = Json::object();
    p["description"] = description;
    p["type"] = type;
    return p;
  };
  // The assignments below run in sorted order, which gives the right result whether or not Json
  // sorts keys itself. A new argument goes in at its sorted place: "pages" stands before "path"
  // because 'g' is less than 't'.
  Json props = Json::object();
  props["formulas"] =
      param("boolean", "For .xlsx/.xlsm files: show formula text where a formula exists instead of the cached value.");
  // The default of 2000 is also written as a literal in page_office_text; change both together.
  props["limit"] =
      param("number", "Maximum number of lines to read. Defaults to 2000. Only applies to text files.");
  props["offset"] = param("number",
                          "Line number to start reading from. Positive values are 1-indexed from the start. Negative "
                          "values count from the end (e.g. -10 reads the last 10 lines). Defaults to 1. Only applies "
                          "to text files.");
  // The accepted forms are those parse_page_selection understands. It also refuses more than 200
  // distinct pages, a limit this text leaves to the refusal message.
  props["pages"] = param("string",
                         "PDF page selection, 1-based. Use a single page (\"3\"), a range (\"1-5\"), or a "
                         "comma-separated list (\"1,4,7\"). Only applies to PDF files; offset/limit are ignored when "
                         "set. Omit to read the whole document.");
  props["path"] = param("string",
                        "Absolute path to a local file, an HTTP/HTTPS URL, or a reference given in the conversation "
                        "(attachment://..., tool-output://...)");
  props["question"] = param("string",
                            "Optional natural-language question about an image file, an image URL, or one scanned PDF "
                            "page (with pages set to a single page). When set, the image is analyzed by a vision "
                            "model and the answer is returned as text instead of the image data. offset/limit are "
                            "ignored.");
  props["range"] = param("string",
                         "A1-style cell window for .xlsx/.xlsm files, e.g. \"A1:F40\" or \"B2\". Capped at 200 rows "
                         "by 100 columns per read.");
  // "sheet", "range" and "formulas" belong to the workbook formats; read_office_document answers
  // them with an error for other office files.
  props["sheet"] = param("string",
                         "Worksheet name for .xlsx/.xlsm files. Omit to preview the first sheet and list the "
                         "available sheets.");
  // A string and not a number, since forms with colons such as "1:15" cannot be written as a JSON
  // number.
  props["time"] = param("string",
                        "Video files: a timestamp (seconds like \"75\", or \"1:15\", \"1:02:03\") returning the single "
                        "frame at that time instead of the contact sheet.");
  Json schema = Json::object();
  schema["properties"] = std::move(props);
  // Just the path is mandatory, so a branch must cope with every other argument being absent.
  schema["required"] = Json::array({"path"});
  schema["type"] = "object";
  return schema;
}

}  // namespace

// The schema depends on nothing: built once, on first use.
ToolSchema read_tool_parameters() {
  // A function-local static: if several threads make the first call together, one builds the
  // schema and the others wait for it.
  static const ToolSchema schema = build_read_schema();
  return schema;
}

}  // namespace qm::agent::read
