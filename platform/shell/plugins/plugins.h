#pragma once
// One entry for the plug-in commands ("plugin:<name>|<command>") after the command-access
// check has passed them: opener, dialog, fs, process, window (its theme) and updater. Built-in modules of the
// shell (app, window, ...) are not handled here.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/shell/ipc.h"
#include "platform/shell/plugins/fs_plugin.h"
#include "platform/shell/plugins/opener.h"
#include "platform/shell/plugins/updater.h"

namespace qm::shell {
class Shell;
}

namespace qm::shell::plugins {

// Shows a dialog and answers once through the reply (the window's own dialogs by default).
using DialogRunner = std::function<void(std::string_view command, ipc::Request request, ipc::Reply reply)>;

struct Context {
  Shell* shell = nullptr;  // for dialogs and process control
  opener::Config opener;
  std::shared_ptr<fsplugin::Plugin> fs;     // absent: fs commands are not found
  std::shared_ptr<updater::Plugin> updater;  // absent: updater commands fail plainly
  DialogRunner dialog;  // a stand-in for the window's dialogs (tests); empty: the window's
};

// Splits "plugin:fs|read_file" into ("fs", "read_file"); false when the name has no such form.
bool split_plugin_command(std::string_view full, std::string_view& plugin, std::string_view& command);

// Runs the command and answers once through `reply`. An unknown plug-in or command answers
// "Command <name> not found". "plugin:resources|close" closes a file handle or watch of the
// file-system plug-in. The paths a file dialog ("open", "save") answers become usable by the
// asking page through the file-system plug-in, for that dialog's use only
// (fsplugin::Plugin::grant_picked).
void invoke(Context& context, ipc::Request request, ipc::Reply reply);

}  // namespace qm::shell::plugins
