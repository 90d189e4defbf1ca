#include "src/router/router.h"

#include <nlohmann/json.hpp>

#include "platform/secrets/redact.h"
#include "platform/runtime/pool.h"
#include "src/router/command_table.h"
#include "src/router/task_runner.h"

namespace qm::router {
namespace {

// An error answer is text the page shows: every secret the process knows is masked by its
// value in it, and every address by its shape (a server's body quoting the request, a URL the
// user typed with a password in it).
void mask_error(nlohmann::json& v) {
  if (v.is_string()) {
    auto& s = v.get_ref<std::string&>();
    s = net::redact_text(s);
  } else if (v.is_array() || v.is_object()) {
    for (auto& item : v) mask_error(item);
  }
}

std::string error_answer(nlohmann::json value) {
  try {
    mask_error(value);
  } catch (...) {
    return nlohmann::json("the command failed").dump();
  }
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Runs the handler and answers exactly once: the result as JSON, or the error's JSON value.
void run_and_answer(AppHandle& app, const CommandEntry& entry, ipc::Request request, const ipc::Reply& reply) {
  ipc::Response response;
  try {
    if (!entry.handler) throw commands::CommandError(std::string(entry.name) + ": not available yet");
    commands::Call call(app, std::move(request));
    nlohmann::ordered_json result = entry.handler(call);
    if (auto text = call.take_answer_text())
      response = {true, std::move(*text)};
    else
      response = {true, result.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict)};
  } catch (const commands::CommandError& e) {
    response = {false, error_answer(e.value())};
  } catch (const std::exception& e) {
    response = {false, error_answer(nlohmann::json(e.what()))};
  } catch (...) {
    response = {false, nlohmann::json(std::string(entry.name) + ": unknown failure").dump()};
  }
  reply(std::move(response));
}

}  // namespace

bool try_route_command(AppHandle& app, ipc::Request request, ipc::Reply reply) {
  const CommandEntry* entry = find_command(request.command);
  if (!entry) return false;
  if (entry->dispatch == Dispatch::Sync) {
    run_and_answer(app, *entry, std::move(request), reply);
    return true;
  }
  // A bridge that already calls from the command executor (the headless one) has given the call
  // a thread of its own: it runs there, without a second trip through the queue.
  if (rt::command_executor().runs_here()) {
    run_and_answer(app, *entry, std::move(request), reply);
    return true;
  }
  // Scheduled commands: the whole call moves into a task of the command executor; answers may
  // come back in any order.
  run_detached([&app, entry, request = std::move(request), reply = std::move(reply)]() mutable {
    run_and_answer(app, *entry, std::move(request), reply);
  });
  return true;
}

void route_command(AppHandle& app, ipc::Request request, ipc::Reply reply) {
  std::string name = request.command;
  auto shared_reply = std::make_shared<ipc::Reply>(std::move(reply));
  if (!try_route_command(app, std::move(request), [shared_reply](ipc::Response r) { (*shared_reply)(std::move(r)); })) {
    (*shared_reply)({false, nlohmann::json("Command " + name + " not found").dump()});
  }
}

}  // namespace qm::router
