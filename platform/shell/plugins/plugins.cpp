/*
 * Routes one plug-in command to the code that carries it out. invoke() splits the name at the bar,
 * gives an empty body a default, and then either answers with the response a handler returns or
 * moves the reply into a handler that answers through it. A branch is taken only when Context
 * holds what it needs, so a missing part ends in the same "not found" answer as an unknown name.
 * The answers of file dialogs pass through a wrapper that first grants the picked paths to the
 * asking page.
 */
#include "platform/shell/plugins/plugins.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "platform/json/strict.h"
#include "platform/shell/plugins/dialog_plugin.h"
#include "platform/shell/plugins/fs_plugin.h"
#include "platform/shell/plugins/process_plugin.h"
#include "platform/shell/plugins/window_plugin.h"
#include "platform/shell/url_util.h"

namespace qm::shell::plugins {
namespace {

struct OpenUrlArgs {
  static constexpr const char* json_name = "OpenUrlArgs";
  std::string url;
  static OpenUrlArgs read_json(json::Record& r) {
    OpenUrlArgs a{r.req<std::string>("url")};
    (void)r.opt<std::string>("with");  // a chosen program is not offered; the default handler opens
    return a;
  }
};

struct RevealArgs {
  static constexpr const char* json_name = "RevealArgs";
  std::vector<std::string> paths;
  // "path" goes in before "paths": {"path": "/a", "paths": ["/b"]} gives /a, /b. With neither the
  // list stays empty, which reveal_item_in_dir() refuses.
  static RevealArgs read_json(json::Record& r) {
    RevealArgs a;
    if (auto one = r.opt<std::string>("path")) a.paths.push_back(*one);
    if (auto many = r.opt<std::vector<std::string>>("paths")) a.paths.insert(a.paths.end(), many->begin(), many->end());
    return a;
  }
};

// The paths of a file dialog's answer: one path, several, or none (cancelled).
std::vector<std::string> picked_paths(const std::string& answer) {
  std::vector<std::string> out;
  // With exceptions off, bad text yields a discarded value, which is neither string nor array, so
  // it gives no paths, as null does.
  auto j = nlohmann::json::parse(answer, nullptr, /*allow_exceptions=*/false);
  if (j.is_string()) out.push_back(j.get<std::string>());
  if (j.is_array())
    for (const auto& p : j)
      if (p.is_string()) out.push_back(p.get<std::string>());
  return out;
}

ipc::Response not_found(const std::string& name) {
  return {false, json_string("Command " + name + " not found")};
}

ipc::Response opener_command(const opener::Config& config, std::string_view command,
                             const ipc::Request& request) {
  // An exception from reading the arguments becomes a failed answer here, so the page still hears
  // back.
  try {
    if (command == "open_url") {
      auto a = json::read_text<OpenUrlArgs>(request.body);
      auto r = opener::open_url(config, a.url);
      return r ? ipc::Response{true, "null"} : ipc::Response{false, json_string(r.error())};
    }
    if (command == "reveal_item_in_dir") {
      auto a = json::read_text<RevealArgs>(request.body);
      auto r = opener::reveal_item_in_dir(config, a.paths);
      return r ? ipc::Response{true, "null"} : ipc::Response{false, json_string(r.error())};
    }
  } catch (const std::exception& e) {
    return {false, json_string(e.what())};
  }
  return not_found(request.command);
}

}  // namespace

bool split_plugin_command(std::string_view full, std::string_view& plugin, std::string_view& command) {
  constexpr std::string_view prefix = "plugin:";
  if (full.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = full.substr(prefix.size());
  auto bar = rest.find('|');
  // Both parts must be non-empty: "plugin:fs|" leaves "fs|", where bar + 1 == 3 == size. A further
  // bar stays in the command. On false the outputs are untouched; on true they are views into
  // `full`.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
  plugin = rest.substr(0, bar);
  command = rest.substr(bar + 1);
  return true;
}

void invoke(Context& context, ipc::Request request, ipc::Reply reply) {
  std::string_view plugin, command;
  if (!split_plugin_command(request.command, plugin, command)) {
    reply(not_found(request.command));
    return;
  }
  if (request.body.empty() && !request.raw) request.body = "{}";
  // `command` points into request.command, and some branches move the request away, so the name is
  // copied first.
  const std::string cmd(command);
  if (plugin == "opener") {
    reply(opener_command(context.opener, cmd, request));
  } else if (plugin == "fs" && context.fs) {
    reply(context.fs->invoke(cmd, request));
  } else if (plugin == "resources" && cmd == "close" && context.fs) {
    reply(context.fs->close(request));
  } else if (plugin == "process" && context.shell) {
    reply(process::invoke(*context.shell, cmd, request));
  } else if (plugin == "dialog" && (context.shell || context.dialog)) {
    if (context.fs && (cmd == "open" || cmd == "save")) {
      // What the user picked is usable for what the dialog was for, before the page hears of it.
      const auto use = cmd == "save" ? fsplugin::Plugin::PickedUse::Write : fsplugin::Plugin::PickedUse::Read;
      // The page is copied before the request is moved below, and the shared pointer keeps the
      // file-system plug-in alive until the dialog answers. A failed answer grants nothing.
      reply = [reply = std::move(reply), fs = context.fs, page = request.page, use](ipc::Response r) {
        if (r.ok) fs->grant_picked(page, picked_paths(r.json), use);
        reply(std::move(r));
      };
    }
    if (context.dialog) context.dialog(cmd, std::move(request), std::move(reply));
    else dialog::invoke(*context.shell, cmd, std::move(request), std::move(reply));
  } else if (plugin == "window" && context.shell) {
    window_plugin::invoke(*context.shell, cmd, std::move(request), std::move(reply));
  } else if (plugin == "updater" && context.updater) {
    context.updater->invoke(cmd, std::move(request), std::move(reply));
  } else {
    reply(not_found(request.command));
  }
}

}  // namespace qm::shell::plugins
