/*
 * Runs a D-Bus daemon as a child process and serves one settings object on it from a thread of its
 * own. The constructor writes the bus configuration, starts the daemon, takes the address it
 * prints, then blocks until the thread reports that it is ready or why it failed. From then on
 * method calls are answered on that thread's main loop, while set_scheme() emits its signal from
 * the caller's thread. The two sides share the atomic scheme and the connection; stop() ends the
 * loop and joins the thread before anything they share is released.
 */
#pragma once
// A desktop's settings portal in miniature, for the window tests: a private session bus (no
// service files, so nothing else is started on it) and, on it, the portal's settings object
// answering the appearance's colour scheme (1 dark, 2 light, 0 no preference) and announcing
// each change of it, as a desktop does when the user switches its style.

#include <gio/gio.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/child.h"

namespace qm::e2e {

class FakeSettingsPortal {
 public:
  // `read_one`: false for a portal from before ReadOne, which answers to Read alone.
  FakeSettingsPortal(const std::filesystem::path& folder, guint32 scheme, bool read_one = true)
      : scheme_(scheme), read_one_(read_one) {
    const auto config = folder / "bus.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon reads it.
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                          << "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                          << "<allow own=\"*\"/></policy></busconfig>\n";
    bus_.emplace(qm::test::ChildOptions(
        {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"}));
    // With "unix:dir=" the daemon picks the socket's name itself, so the address is known only
    // from what it prints.
    auto line = bus_->wait_for_line("unix:", std::chrono::seconds(20));
    if (!line) throw std::runtime_error("the session bus did not start: " + bus_->err());
    address_ = *line;
    std::promise<std::string> ready;
    auto started = ready.get_future();
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this, &ready] { serve(ready); });
    const std::string error = started.get();
    if (!error.empty()) {
      // A constructor that throws gets no destructor call, and destroying a thread that is still
      // joinable would terminate the program.
      stop();
      throw std::runtime_error("the portal did not start: " + error);
    }
  }

  ~FakeSettingsPortal() { stop(); }

  // The serving thread and the registered object hold `this`, so the object must stay where it was
  // built.
  FakeSettingsPortal(const FakeSettingsPortal&) = delete;
  FakeSettingsPortal& operator=(const FakeSettingsPortal&) = delete;

  const std::string& address() const { return address_; }

  void set_scheme(guint32 scheme) {
    // Stored before the signal goes out, so a client that reads again on hearing it gets the new
    // value.
    scheme_ = scheme;
    g_dbus_connection_emit_signal(connection_, nullptr, kPath, kInterface, "SettingChanged",
                                  g_variant_new("(ssv)", kNamespace, kKey, g_variant_new_uint32(scheme)), nullptr);
    // Returns once the signal is written to the bus; clients may not have handled it yet.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
  static constexpr const char* kInterface = "org.freedesktop.portal.Settings";
  static constexpr const char* kNamespace = "org.freedesktop.appearance";
  static constexpr const char* kKey = "color-scheme";

  void serve(std::promise<std::string>& ready) {
    // GLib delivers an object's method calls to the context that is thread-default when it is
    // registered, so this must come before the registration below.
    g_main_context_push_thread_default(context_);
    GError* err = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    GDBusNodeInfo* node = connection_ ? g_dbus_node_info_new_for_xml(R"(<node>
        <interface name="org.freedesktop.portal.Settings">
          <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
            <arg type="v" direction="out"/></method>
          <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
            <arg type="v" direction="out"/></method>
          <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
        </interface></node>)", &err)
                                      : nullptr;
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* call, gpointer self) {
          const gchar* ns = nullptr;
          const gchar* key = nullptr;
          // "&s" borrows the strings from params, so they are not freed here.
          g_variant_get(params, "(&s&s)", &ns, &key);
          if (std::string(method) == "ReadOne" && !static_cast<FakeSettingsPortal*>(self)->read_one_) {
            g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "no such method");
            return;
          }
          if (std::string(ns) != kNamespace || std::string(key) != kKey) {
            g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.portal.Error.NotFound", "no such setting");
            return;
          }
          // For scheme 1, ReadOne answers (<uint32 1>) and Read answers (<<uint32 1>>). The value
          // starts as a floating reference, which the container built around it takes over.
          GVariant* value = g_variant_new_uint32(static_cast<FakeSettingsPortal*>(self)->scheme_);
          // Read wraps the value once more than ReadOne does.
          if (std::string(method) == "Read") value = g_variant_new_variant(value);
          g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
        },
        nullptr, nullptr, {}};
    if (node) {
      g_dbus_connection_register_object(connection_, kPath, node->interfaces[0], &vtable, this, nullptr, &err);
      g_dbus_node_info_unref(node);
    }
    // The name is requested after the object is registered, so a client that sees the name finds
    // the object already answering. An earlier error skips the request and is the one reported.
    GVariant* owned = err ? nullptr
                          : g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "RequestName",
                                                        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                        &err);
    if (owned) g_variant_unref(owned);
    // An empty text means success. The message is copied into the promise's string before the
    // error is freed.
    ready.set_value(err ? err->message : "");
    if (err) g_error_free(err);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  }

  // Serves both a failed start and the destructor.
  void stop() {
    if (thread_.joinable()) {
      // Quitting from a callback inside the loop works even if the thread has not reached
      // g_main_loop_run() yet: the callback waits in the context, whereas a direct quit that early
      // would be lost.
      g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop_);
      thread_.join();
    }
    if (connection_) g_object_unref(connection_);
    connection_ = nullptr;
    if (loop_) g_main_loop_unref(loop_);
    loop_ = nullptr;
    if (context_) g_main_context_unref(context_);
    context_ = nullptr;
  }

  std::atomic<guint32> scheme_;
  const bool read_one_;
  // Optional because the daemon can start only after the constructor's body has written its
  // configuration.
  std::optional<qm::test::ChildProcess> bus_;
  std::string address_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Set on the serving thread; the constructor's wait on the promise makes it visible to the
  // caller's thread.
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

}  // namespace qm::e2e
