/*
 * Turns "exit" and "restart" into requests to the shell and answers null right after making them;
 * an exception becomes a failed answer.
 */
#include "platform/shell/plugins/process_plugin.h"

#include "platform/json/strict.h"
#include "platform/shell/shell.h"
#include "platform/shell/url_util.h"

namespace qm::shell::process {
namespace {
struct ExitArgs {
  static constexpr const char* json_name = "ExitArgs";
  int code = 0;
  // A missing code means 0, the usual success status; {"code": 3} asks for 3.
  static ExitArgs read_json(json::Record& r) { return {r.opt<int>("code").value_or(0)}; }
};
}  // namespace

ipc::Response invoke(Shell& shell, std::string_view command, const ipc::Request& request) {
  try {
    if (command == "exit") {
      // An empty body is read as {}, so "exit" works without arguments.
      ExitArgs a = json::read_text<ExitArgs>(request.body.empty() ? "{}" : request.body);
      shell.request_exit(a.code);
      return {true, "null"};
    }
    if (command == "restart") {
      shell.request_restart();
      return {true, "null"};
    }
    return {false, json_string("Command plugin:process|" + std::string(command) + " not found")};
  } catch (const std::exception& e) {
    return {false, json_string(e.what())};
  }
}

}  // namespace qm::shell::process
