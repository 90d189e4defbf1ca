/*
 * Builds a closure that owns the application handle, the authority and the plug-in dispatcher, so
 * that what they hold stays available for as long as the shell keeps the handler.
 */
#include "src/app/ipc_wiring.h"

#include <nlohmann/json.hpp>

#include "src/router/router.h"

namespace qm::app {

ipc::Handler make_ipc_handler(std::shared_ptr<AppHandle> app,
                              std::shared_ptr<const context::CommandAccessAuthority> authority,
                              PluginDispatch plugins) {
  return [app = std::move(app), authority = std::move(authority),
          plugins = std::move(plugins)](ipc::Request request, ipc::Reply reply) {
    if (request.command.starts_with("plugin:")) {
      // The bridge exists only in the window "main", on the application's own pages.
      auto grant = authority->check(request.command, context::Caller{});
      if (!grant) {
        reply({false, nlohmann::json(grant.error()).dump()});
        return;
      }
      // An empty std::function throws std::bad_function_call when called, so a missing dispatcher
      // is answered here like an unknown command, and only after the access check has passed.
      if (!plugins) {
        reply({false, nlohmann::json("Command " + request.command + " not found").dump()});
        return;
      }
      plugins(*grant, std::move(request), std::move(reply));
      return;
    }
    router::route_command(*app, std::move(request), std::move(reply));
  };
}

}  // namespace qm::app
