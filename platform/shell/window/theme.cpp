// The window's theme: GTK's application-wide dark preference, which the frame and the web
// view's preferred colour scheme both follow. One window exists per process, so the setting
// of the process is the window's.

#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/shell/plugins/window_plugin.h"
#include "platform/shell/shell.h"
#include "platform/shell/window/window_theme.h"

namespace qm::shell::window_plugin {
namespace {

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

bool ends_with_dark(const std::string& s) {
  if (s.size() < 5) return false;
  std::string tail = s.substr(s.size() - 5);
  for (auto& c : tail) c = static_cast<char>(g_ascii_tolower(c));
  return tail == "-dark" || tail == ":dark";
}

bool prefers_dark(GtkSettings* settings) {
  gboolean v = FALSE;
  g_object_get(settings, kPreferDark, &v, nullptr);
  return v;
}

void apply(std::optional<Theme> choice) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (choice) {
    g_object_set(settings, kPreferDark, *choice == Theme::dark ? TRUE : FALSE, nullptr);
    return;
  }
  // The desktop's own again: a value the application set outranks the desktop's settings
  // daemon in GTK, so writing back the value read at start would freeze the window (and the
  // page's preferred colour scheme, which WebKit takes from here) at that value. Dropping ours
  // lets the desktop's current one through, and every later change of it.
  gtk_settings_reset_property(settings, kPreferDark);
}

}  // namespace

Theme current_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return Theme::light;
  if (prefers_dark(settings)) return Theme::dark;
  // A dark theme by name ("Adwaita-dark", or GTK_THEME="Adwaita:dark") is dark without the flag.
  gchar* name = nullptr;
  g_object_get(settings, "gtk-theme-name", &name, nullptr);
  const bool by_name = name && ends_with_dark(name);
  g_free(name);
  const char* forced = std::getenv("GTK_THEME");
  return by_name || (forced && ends_with_dark(forced)) ? Theme::dark : Theme::light;
}

void set_window_theme(Shell& shell, std::optional<Theme> choice, std::function<void()> done) {
  shell.dispatch([choice, done = std::move(done)] {
    apply(choice);
    done();
  });
}

void window_theme(Shell& shell, std::function<void(Theme)> answer) {
  shell.dispatch([answer = std::move(answer)] { answer(current_theme()); });
}

}  // namespace qm::shell::window_plugin
