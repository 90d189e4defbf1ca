// The argument schemas of the built-in tools are built once and handed out many times; what
// the model is sent must stay byte for byte what it was. The goldens below are the schemas'
// text as dump() wrote it when every call still built the schema afresh.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent-core/tools/ask_user/ask_user_tool.h"
#include "agent-core/tools/bash/bash_tool.h"
#include "agent-core/tools/bash/kill_shell_tool.h"
#include "agent-core/tools/files/edit_tool.h"
#include "agent-core/tools/files/write_tool.h"
#include "agent-core/tools/read/read_tool.h"
#include "agent-core/tools/search/search_tools.h"

namespace qm::agent {
namespace {

// One row ties a way of producing a schema to the text it must have. The schema is held as a
// function and not as a finished string, so that the test decides when it is produced and can ask
// for it more than once. A plain function pointer takes no arguments, which is why each variant of
// a tool, such as grep with and without a folder, needs a small function of its own.
struct Golden {
  // Used as the label in a failure message, so the two variants of grep and glob carry their
  // variant in parentheses.
  const char* tool;
  std::string (*schema)();
  // Compared as a whole string, so a changed key order, space or comma fails just as a changed
  // description does.
  const char* text;
};

// The tool is a temporary that lives until the text has been taken from it. Each call thus makes a
// new tool, and calling this function twice compares the schemas of two separate objects; repeated
// calls on one object are covered by the last test.
std::string edit_schema() { return file_tools::EditTool{file_tools::ChangeToolSettings{}}.parameters().dump(); }
std::string write_schema() { return file_tools::WriteTool{file_tools::ChangeToolSettings{}}.parameters().dump(); }
// Sets a folder on purpose: its golden contains no /work/x, so the test would fail if the folder
// found its way into the schema.
std::string bash_schema() {
  bash_tool::BashToolConfig c;
  c.working_directory = "/work/x";  // the description depends on it, the schema does not
  return bash_tool::BashTool(c).parameters().dump();
}
// Asking for the parameters is the one thing done with this tool, so nullptr is passed for its
// constructor argument. The schema has no properties, yet "required" must still be written, as an
// empty array.
std::string kill_shell_schema() { return bash_tool::KillShellTool(nullptr).parameters().dump(); }
// No tool object is needed here: a free function gives a handle to the schema, and the text is
// read through it. The search and ask_user schemas are reached in the same way.
std::string read_schema() { return read::read_tool_parameters()->dump(); }
// The golden of this schema has its keys in another order than the rest: "type" comes first and
// "required" last, while the others are alphabetical. Since the text is compared byte for byte,
// building this schema with a JSON type that sorts its keys would fail the test even though the
// content were equal.
std::string ask_user_schema() { return tools::ask_user_tool_parameters()->dump(); }
// Without a folder the description of "path" says "defaults to home directory". That description
// is the part that differs between the two grep goldens.
std::string grep_schema_home() { return ::qm::tools::search::grep_tool_parameters(std::nullopt)->dump(); }
// The folder has a space, quotes and a non-ASCII letter to check how it is written into the
// description. The quotes must come out escaped and the letter unchanged, so the golden reads
// (defaults to: /work/x \"q\" é).
std::string grep_schema_dir() { return ::qm::tools::search::grep_tool_parameters("/work/x \"q\" é")->dump(); }
std::string glob_schema_home() { return ::qm::tools::search::glob_tool_parameters(std::nullopt)->dump(); }
// Uses the same awkward folder as grep, as glob also names its default folder in the description
// of "path" and has to escape it alike.
std::string glob_schema_dir() { return ::qm::tools::search::glob_tool_parameters("/work/x \"q\" é")->dump(); }

// The order of the rows matters: the last test refers to row 0 as edit and to row 6 as grep
// without a folder, so a row inserted before those shifts what it compares with. The raw strings
// use the delimiter G because the texts contain a closing parenthesis followed by a quote, as in
// "max: 600)", which would end a plain raw string early. A backslash in them is a real character
// of the JSON text.
const Golden kGoldens[] = {
    {"edit", edit_schema,
     R"G({"properties":{"edits":{"description":"Ordered replacements applied in one atomic call. Provide this or old_string/new_string, not both. Each old_string is matched against the content produced by earlier items; if any item fails, nothing is written.","items":{"properties":{"new_string":{"description":"The replacement text. Must differ from old_string.","type":"string"},"old_string":{"description":"The exact text to find. Must match including whitespace and indentation.","type":"string"},"replace_all":{"description":"If true, replace all occurrences of this item's old_string. Defaults to false.","type":"boolean"}},"required":["old_string","new_string"],"type":"object"},"maxItems":32,"type":"array"},"new_string":{"description":"The text to replace old_string with. Must differ from old_string.","type":"string"},"old_string":{"description":"The exact text to find in the file. Must match including whitespace and indentation. Use this or the edits array, not both.","type":"string"},"path":{"description":"Absolute path to the file to edit","type":"string"},"replace_all":{"description":"If true, replace all occurrences. If false (default), old_string must appear exactly once.","type":"boolean"},"tag":{"description":"Optional content tag from the latest [path#TAG] header for this file. Detects stale anchors.","type":"string"}},"required":["path"],"type":"object"})G"},
    {"write", write_schema,
     R"G({"properties":{"content":{"description":"The complete content to write to the file","type":"string"},"path":{"description":"Absolute path to the file to write","type":"string"}},"required":["path","content"],"type":"object"})G"},
    {"bash", bash_schema,
     R"G({"properties":{"command":{"description":"The bash command to execute","type":"string"},"description":{"description":"A concise (5-10 word) human-readable description of what the command does","type":"string"},"timeout":{"description":"Timeout in seconds (default: 120, max: 600)","type":"number"},"workdir":{"description":"Working directory to run this command in. The command runs in a sub-shell so the session's cwd is not changed.","type":"string"}},"required":["command"],"type":"object"})G"},
    {"kill_shell", kill_shell_schema,
     R"G({"properties":{},"required":[],"type":"object"})G"},
    {"read", read_schema,
     R"G({"properties":{"formulas":{"description":"For .xlsx/.xlsm files: show formula text where a formula exists instead of the cached value.","type":"boolean"},"limit":{"description":"Maximum number of lines to read. Defaults to 2000. Only applies to text files.","type":"number"},"offset":{"description":"Line number to start reading from. Positive values are 1-indexed from the start. Negative values count from the end (e.g. -10 reads the last 10 lines). Defaults to 1. Only applies to text files.","type":"number"},"pages":{"description":"PDF page selection, 1-based. Use a single page (\"3\"), a range (\"1-5\"), or a comma-separated list (\"1,4,7\"). Only applies to PDF files; offset/limit are ignored when set. Omit to read the whole document.","type":"string"},"path":{"description":"Absolute path to a local file, an HTTP/HTTPS URL, or a reference given in the conversation (attachment://..., tool-output://...)","type":"string"},"question":{"description":"Optional natural-language question about an image file, an image URL, or one scanned PDF page (with pages set to a single page). When set, the image is analyzed by a vision model and the answer is returned as text instead of the image data. offset/limit are ignored.","type":"string"},"range":{"description":"A1-style cell window for .xlsx/.xlsm files, e.g. \"A1:F40\" or \"B2\". Capped at 200 rows by 100 columns per read.","type":"string"},"sheet":{"description":"Worksheet name for .xlsx/.xlsm files. Omit to preview the first sheet and list the available sheets.","type":"string"},"time":{"description":"Video files: a timestamp (seconds like \"75\", or \"1:15\", \"1:02:03\") returning the single frame at that time instead of the contact sheet.","type":"string"}},"required":["path"],"type":"object"})G"},
    {"ask_user", ask_user_schema,
     R"G({"type":"object","properties":{"questions":{"type":"array","minItems":1,"maxItems":4,"description":"The questions to ask, in display order (1-4).","items":{"type":"object","properties":{"id":{"type":"string","description":"Short snake_case identifier, unique within this call. The answer is reported under it."},"question":{"type":"string","description":"The complete question, ending with a question mark."},"header":{"type":"string","maxLength":12,"description":"Very short label shown as a chip, at most 12 characters (e.g. \"Database\")."},"multi":{"type":"boolean","description":"Allow the user to select several options. Default false."},"options":{"type":"array","minItems":2,"maxItems":4,"items":{"type":"object","properties":{"label":{"type":"string","description":"Concise choice text (1-5 words)."},"description":{"type":"string","description":"One line on what this choice means or its trade-off."},"recommended":{"type":"boolean","description":"Mark the option you recommend. At most one per single-choice question."}},"required":["label"]},"description":"2-4 distinct choices. Omit for an open-ended question. Never include an \"Other\" option; the user can always type their own answer."}},"required":["id","question"]}}},"required":["questions"]})G"},
    {"grep (home)", grep_schema_home,
     R"G({"properties":{"after_context":{"description":"Number of lines to show after each match (overrides context_lines)","type":"number"},"before_context":{"description":"Number of lines to show before each match (overrides context_lines)","type":"number"},"case_insensitive":{"description":"Enable case-insensitive search. Defaults to false.","type":"boolean"},"context_lines":{"description":"Number of context lines to show before and after each match","type":"number"},"file_type":{"description":"File type to search (e.g. \"rust\", \"js\", \"py\", \"ts\", \"go\", \"java\", \"cpp\"). More efficient than glob for standard file types.","type":"string"},"glob":{"description":"Glob pattern to filter files (e.g. \"*.rs\", \"*.{ts,tsx}\")","type":"string"},"head_limit":{"description":"Maximum total number of matches to return across all files","type":"number"},"line_numbers":{"description":"Show line numbers in content output mode. Defaults to true.","type":"boolean"},"multiline":{"description":"Enable multiline matching where . matches newlines and patterns can span lines. Defaults to false.","type":"boolean"},"output_mode":{"description":"Output mode: \"content\" shows matching lines with context (default), \"files_with_matches\" shows only file paths containing matches, \"count\" shows match counts per file","enum":["content","files_with_matches","count"],"type":"string"},"path":{"description":"File or directory to search in (defaults to home directory)","type":"string"},"pattern":{"description":"Regular expression pattern to search for. The pattern uses RE2 syntax (close to ripgrep's Rust regex syntax), not classic grep syntax. Literal braces need escaping.","type":"string"},"skip":{"description":"Skip the first N matching files (file-based pagination). Use the skip value from the previous result's footer to fetch the next page.","type":"number"}},"required":["pattern"],"type":"object"})G"},
    {"grep (folder)", grep_schema_dir,
     R"G({"properties":{"after_context":{"description":"Number of lines to show after each match (overrides context_lines)","type":"number"},"before_context":{"description":"Number of lines to show before each match (overrides context_lines)","type":"number"},"case_insensitive":{"description":"Enable case-insensitive search. Defaults to false.","type":"boolean"},"context_lines":{"description":"Number of context lines to show before and after each match","type":"number"},"file_type":{"description":"File type to search (e.g. \"rust\", \"js\", \"py\", \"ts\", \"go\", \"java\", \"cpp\"). More efficient than glob for standard file types.","type":"string"},"glob":{"description":"Glob pattern to filter files (e.g. \"*.rs\", \"*.{ts,tsx}\")","type":"string"},"head_limit":{"description":"Maximum total number of matches to return across all files","type":"number"},"line_numbers":{"description":"Show line numbers in content output mode. Defaults to true.","type":"boolean"},"multiline":{"description":"Enable multiline matching where . matches newlines and patterns can span lines. Defaults to false.","type":"boolean"},"output_mode":{"description":"Output mode: \"content\" shows matching lines with context (default), \"files_with_matches\" shows only file paths containing matches, \"count\" shows match counts per file","enum":["content","files_with_matches","count"],"type":"string"},"path":{"description":"File or directory to search in (defaults to: /work/x \"q\" é)","type":"string"},"pattern":{"description":"Regular expression pattern to search for. The pattern uses RE2 syntax (close to ripgrep's Rust regex syntax), not classic grep syntax. Literal braces need escaping.","type":"string"},"skip":{"description":"Skip the first N matching files (file-based pagination). Use the skip value from the previous result's footer to fetch the next page.","type":"number"}},"required":["pattern"],"type":"object"})G"},
    {"glob (home)", glob_schema_home,
     R"G({"properties":{"path":{"description":"Root directory to search from (defaults to home directory)","type":"string"},"pattern":{"description":"Glob pattern to match files (e.g. \"**/*.rs\", \"src/**/*.tsx\", \"*.json\", \"*.config.{js,ts}\")","type":"string"}},"required":["pattern"],"type":"object"})G"},
    {"glob (folder)", glob_schema_dir,
     R"G({"properties":{"path":{"description":"Root directory to search from (defaults to: /work/x \"q\" é)","type":"string"},"pattern":{"description":"Glob pattern to match files (e.g. \"**/*.rs\", \"src/**/*.tsx\", \"*.json\", \"*.config.{js,ts}\")","type":"string"}},"required":["pattern"],"type":"object"})G"},
};

// The whole table is gone through once before the second round starts, which makes 20 comparisons
// for the 10 rows. By the second call of a row, the other variants have been asked for as well: a
// stored schema that ignored the folder would show the home text in the folder row, or the other
// way round. EXPECT keeps going after a mismatch, and the message tells which call it was.
TEST(ToolSchemas, EveryCallGivesTheSchemaAsBefore) {
  // Twice each: the first call may build what the second reuses.
  for (int round = 0; round < 2; ++round)
    for (const Golden& g : kGoldens) EXPECT_EQ(g.schema(), g.text) << g.tool << " (call " << round + 1 << ")";
}

// What a caller does to the schema it was handed stays its own.
TEST(ToolSchemas, ChangingAHandedOutSchemaChangesNoLaterOne) {
  // One tool is kept for the whole test, so that the schema asked for at the end comes from the
  // very object whose earlier schema was changed.
  const file_tools::EditTool edit{file_tools::ChangeToolSettings{}};
  // Held by value, so the edits below act on this object. The test fails if they can still be seen
  // through the tool.
  Json mine = edit.parameters();
  // Changes are made inside the nested objects as well as at the top level. Here "path" goes from
  // the properties, leaving the other five, and "required" turns from ["path"] into an empty
  // array, so either change would show up in the final comparison.
  mine["properties"].erase("path");
  mine["required"] = Json::array();
  // The star copies the schema out of its handle, and the change below is then made to the copy.
  // The folder /a is one that no row of the table uses.
  Json grep = *::qm::tools::search::grep_tool_parameters("/a");
  grep["properties"]["path"]["description"] = "changed";
  EXPECT_EQ(edit.parameters().dump(), kGoldens[0].text);
  // Asks for the variant without a folder, although the changed one was made for /a. A part shared
  // between the two would give "changed" as the description of "path" here, where the golden has
  // the home directory text.
  EXPECT_EQ(::qm::tools::search::grep_tool_parameters(std::nullopt)->dump(), kGoldens[6].text);
}

}  // namespace
}  // namespace qm::agent
