// The window's theme: GTK's application-wide dark preference, which the frame and the web
// view's preferred colour scheme both follow. One window exists per process, so the setting
// of the process is the window's. On the desktop's theme, the desktop's colour scheme from its
// settings portal outranks GTK's own settings, which GTK 3 never reads it into.

#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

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

// Main thread only: the page's choice (none: the desktop's theme), and the desktop's colour
// scheme as the portal last gave it (none: no preference, or no portal).
std::optional<Theme> page_choice;
std::optional<bool> portal_dark;

void apply(std::optional<Theme> choice) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  page_choice = choice;
  if (choice || portal_dark) {
    const bool dark = choice ? *choice == Theme::dark : *portal_dark;
    g_object_set(settings, kPreferDark, dark ? TRUE : FALSE, nullptr);
    return;
  }
  // The desktop's own again: a value the application set outranks the desktop's settings
  // daemon in GTK, so writing back the value read at start would freeze the window (and the
  // page's preferred colour scheme, which WebKit takes from here) at that value. Dropping ours
  // lets the desktop's current one through, and every later change of it.
  gtk_settings_reset_property(settings, kPreferDark);
}

// The settings portal's colour scheme: 1 dark, 2 light, 0 no preference. The value comes
// wrapped once (ReadOne, SettingChanged) or twice (Read, the older portals' only method).
void portal_scheme(GVariant* value) {
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<bool> dark;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    const guint32 n = g_variant_get_uint32(value);
    if (n == 1) dark = true;
    if (n == 2) dark = false;
  }
  if (value) g_variant_unref(value);
  portal_dark = dark;
  if (!page_choice) apply(std::nullopt);
}

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

void read_portal_scheme(GDBusConnection* bus, const char* method) {
  g_dbus_connection_call(
      bus, kPortalName, kPortalPath, kPortalSettings, method, g_variant_new("(ss)", kAppearance, kColorScheme),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
        if (!reply) {
          // A portal from before ReadOne answers to Read alone.
          const bool older = data && g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
          g_error_free(err);
          if (older) read_portal_scheme(G_DBUS_CONNECTION(source), "Read");
          return;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        portal_scheme(value);
      },
      std::string_view(method) == "ReadOne" ? bus : nullptr);
}

}  // namespace

// Only on a session bus that is already there: asking GIO for one otherwise would have it
// start a bus of its own for the display.
void watch_portal_scheme() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  bool bus = address && *address;
  if (!bus) {
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    bus = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
  }
  if (!bus) return;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, [](GObject*, GAsyncResult* res, gpointer) {
    GDBusConnection* bus = g_bus_get_finish(res, nullptr);
    if (!bus) return;  // kept for the life of the process, as the subscription is
    g_dbus_connection_signal_subscribe(
        bus, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer) {
          const gchar* ns = nullptr;
          const gchar* key = nullptr;
          GVariant* value = nullptr;
          if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
          g_variant_get(params, "(&s&sv)", &ns, &key, &value);
          if (std::string_view(ns) == kAppearance && std::string_view(key) == kColorScheme) portal_scheme(value);
          else g_variant_unref(value);
        },
        nullptr, nullptr);
    read_portal_scheme(bus, "ReadOne");
  }, nullptr);
}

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
