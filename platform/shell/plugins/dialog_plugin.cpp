/*
 * Shows native GTK dialogs for page commands and turns the user's choice into a JSON reply. invoke
 * refuses, parses and checks a request first, then hands the dialog itself to the shell's
 * dispatch, so the answer comes from that later job. The job picks one of two builders, each of
 * which runs its dialog to the end, destroys it and returns the value to send. A dismissed dialog
 * is still a successful reply, carrying null or false; failures are reserved for a missing window,
 * bad arguments or an unknown command.
 */
#include "platform/shell/plugins/dialog_plugin.h"

#include <gtk/gtk.h>

#include "platform/json/strict.h"
#include "platform/shell/shell.h"
#include "platform/shell/url_util.h"

namespace qm::shell::dialog {
namespace {
using Json = nlohmann::json;

// Both fields are required, so one incomplete filter fails the parse of the whole request.
struct Filter {
  static constexpr const char* json_name = "DialogFilter";
  std::string name;
  std::vector<std::string> extensions;
  static Filter read_json(json::Record& r) {
    return {r.req<std::string>("name"), r.req<std::vector<std::string>>("extensions")};
  }
};

struct Args {
  static constexpr const char* json_name = "DialogArgs";
  std::string message, title, kind, ok_label, cancel_label, default_path;
  bool directory = false, multiple = false;
  std::vector<Filter> filters;
  static Args read_json(json::Record& r) {
    Args a;
    a.message = r.opt<std::string>("message").value_or("");
    a.title = r.opt<std::string>("title").value_or("");
    a.kind = r.opt<std::string>("kind").value_or("info");
    a.ok_label = r.opt<std::string>("okButtonLabel").value_or("");
    a.cancel_label = r.opt<std::string>("cancelButtonLabel").value_or("");
    a.default_path = r.opt<std::string>("defaultPath").value_or("");
    a.directory = r.opt<bool>("directory").value_or(false);
    a.multiple = r.opt<bool>("multiple").value_or(false);
    a.filters = r.opt<std::vector<Filter>>("filters").value_or(std::vector<Filter>{});
    return a;
  }
};

// Picks the parent for a dialog: the last active toplevel in the list, else the first one, else
// null. With A inactive, B active and C inactive, A is taken first, B replaces it and C is passed
// over.
GtkWindow* main_window() {
  GList* tops = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = tops; l; l = l->next) {
    if (gtk_window_is_active(GTK_WINDOW(l->data)) || !found) found = GTK_WINDOW(l->data);
  }
  // Frees only the list; the windows in it belong to GTK.
  g_list_free(tops);
  return found;
}

Json message_dialog(const Args& a, bool two_buttons) {
  // An unknown kind counts as "info", which turns into a question when there are two buttons.
  GtkMessageType type = a.kind == "warning" ? GTK_MESSAGE_WARNING
                        : a.kind == "error" ? GTK_MESSAGE_ERROR
                                            : (two_buttons ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO);
  // The message goes through "%s" so that a percent sign in it is shown as text, not read as a
  // format.
  GtkWidget* d = gtk_message_dialog_new(main_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                        "%s", a.message.c_str());
  if (!a.title.empty()) gtk_window_set_title(GTK_WINDOW(d), a.title.c_str());
  if (two_buttons) {
    gtk_dialog_add_button(GTK_DIALOG(d), a.cancel_label.empty() ? "Cancel" : a.cancel_label.c_str(),
                          GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(d), a.ok_label.empty() ? "OK" : a.ok_label.c_str(),
                        GTK_RESPONSE_OK);
  gint r = gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  if (!two_buttons) return nullptr;
  // Closing the window or pressing Escape gives another response code, so it counts as false like
  // Cancel.
  return r == GTK_RESPONSE_OK;
}

Json file_dialog(const Args& a, bool save) {
  // Saving wins over `directory`, which matters only when opening.
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : a.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* d = gtk_file_chooser_dialog_new(
      a.title.empty() ? nullptr : a.title.c_str(), main_window(), action, "_Cancel",
      GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_select_multiple(chooser, !save && a.multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!a.default_path.empty()) {
    if (g_file_test(a.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, a.default_path.c_str());
    } else if (save) {
      // For a file still to be created, "/home/u/out.txt" opens the folder "/home/u" with
      // "out.txt" typed in as the name.
      gchar* base = g_path_get_basename(a.default_path.c_str());
      gchar* dir = g_path_get_dirname(a.default_path.c_str());
      gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(base);
      g_free(dir);
    } else {
      gtk_file_chooser_set_filename(chooser, a.default_path.c_str());
    }
  }
  for (const auto& f : a.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    // The chooser takes ownership of the filter, so it is not released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
  Json out = nullptr;
  if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
    // Same condition as the selection mode above: with `multiple`, even a single pick is answered
    // as an array.
    if (!save && a.multiple) {
      out = Json::array();
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      // The caller owns both the list and each name; push_back copies the text before it is freed.
      for (GSList* l = files; l; l = l->next) {
        out.push_back(static_cast<char*>(l->data));
        g_free(l->data);
      }
      g_slist_free(files);
    } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      out = name;
      g_free(name);
    }
  }
  // Must come after the names are read, since the chooser goes with the dialog.
  gtk_widget_destroy(d);
  return out;
}

}  // namespace

void invoke(Shell& shell, std::string_view command, ipc::Request request, ipc::Reply reply) {
  if (shell.headless()) {
    reply({false, json_string(kNoWindow)});
    return;
  }
  Args args;
  try {
    // An empty body stands for no arguments, so every field takes its default.
    args = json::read_text<Args>(request.body.empty() ? "{}" : request.body);
  } catch (const std::exception& e) {
    reply({false, json_string(e.what())});
    return;
  }
  // The job can outlive this call, so it captures an owned string instead of the view.
  std::string cmd(command);
  // Keep this list in step with the choice below, whose last branch takes whatever is left, now
  // ask and confirm.
  if (cmd != "message" && cmd != "ask" && cmd != "confirm" && cmd != "open" && cmd != "save") {
    reply({false, json_string("Command plugin:dialog|" + cmd + " not found")});
    return;
  }
  shell.dispatch([cmd, args = std::move(args), reply]() {
    Json out = cmd == "message" ? message_dialog(args, false)
               : cmd == "open"  ? file_dialog(args, false)
               : cmd == "save"  ? file_dialog(args, true)
                                : message_dialog(args, true);
    reply({true, json::dump(out)});
  });
}

}  // namespace qm::shell::dialog
