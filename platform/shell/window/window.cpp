// The window bridge: GTK 3 + WebKitGTK 4.1. The page lives on the application scheme
// ("quillmere://localhost/"), calls commands with fetch("ipc://localhost/<command>") and gets
// events through a small script the shell injects into the window "main" only. Local files
// reach the page through "asset://localhost/<path>" inside the application-data folder.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/shell/asset_scope.h"
#include "platform/shell/lifecycle.h"
#include "platform/shell/reply_once.h"
#include "platform/shell/schemes.h"
#include "platform/shell/shell.h"
#include "platform/shell/test_hooks.h"
#include <fstream>
#include "platform/shell/url_util.h"
#include "platform/shell/window/window_theme.h"
#include "platform/shell/window/wvf_view.h"
#include "platform/shell/wvf_deliveries.h"

namespace qm::shell {
namespace {

// Injected at document start into the top frame of "main". It gives the page `invoke` and
// the event hook only when the page is on the application's own origin.
constexpr const char* kBridgeScript = R"JS(
(function () {
  if (location.protocol !== 'quillmere:' || location.host !== 'localhost') return;
  var bridge = {
    invoke: function (command, args) {
      return fetch('ipc://localhost/' + encodeURIComponent(command), {
        method: 'POST',
        headers: { 'Content-Type': 'text/plain' },
        body: JSON.stringify(args === undefined ? {} : args)
      }).then(function (r) {
        return r.text().then(function (t) {
          var v = t ? JSON.parse(t) : null;
          if (!r.ok) throw v;
          return v;
        });
      });
    },
    deliver: function (event, payload) {
      window.dispatchEvent(new CustomEvent('quillmere:event',
        { detail: { event: event, payload: payload } }));
    }
  };
  Object.defineProperty(window, '__QUILLMERE__', { value: Object.freeze(bridge) });
  // Links meant for a new window (target "_blank", or Ctrl/Shift held) open in the desktop's
  // handler instead, for web, mail and telephone addresses; the page's own handlers run first
  // (this listener sits last, on the window) and can keep a click for themselves.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a || !(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, location.href); } catch (_) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    bridge.invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();
)JS";

// Test-only probe of what the page shows (see probe_page). `assets` is a JSON array of file
// paths whose asset-scheme addresses the probe loads as images, to show which the window
// serves; ready once every load has settled.
std::string probe_script(const std::string& assets, int desktop) {
  return R"JS(
(function () {
  var paths = )JS" + assets + R"JS(;
  var desktop = )JS" + std::to_string(desktop) + R"JS(;
  if (!window.__qmProbe) {
    window.__qmProbe = {};
    paths.forEach(function (p) {
      var img = new Image();
      img.onload = function () { window.__qmProbe[p] = 'loaded'; };
      img.onerror = function () { window.__qmProbe[p] = 'refused'; };
      img.src = 'asset://localhost' + encodeURI(p);
    });
  }
  // The theme commands, once: each choice as the window reports it, and the page's preferred
  // colour scheme beside it (awaited a while, as it follows the window in its own time; without
  // a GPU it does not), after the window's and the interface's theme at the start.
  // They start once the interface has started, and with it taken the window's theme.
  if (!window.__qmTheme && window.__QUILLMERE__ && document.documentElement.dataset.ready === 'true') {
    var t = window.__qmTheme = { steps: [] };
    var b = window.__QUILLMERE__;
    var scheme = function () { return matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'; };
    var settle = function (want) {
      return new Promise(function (resolve) {
        var until = Date.now() + 1500;
        (function poll() {
          if (scheme() === want || Date.now() > until) resolve(scheme()); else setTimeout(poll, 50);
        })();
      });
    };
    var step = function (value) {
      return b.invoke('plugin:window|set_theme', { label: 'main', value: value })
        .then(function () { return b.invoke('plugin:window|theme', { label: 'main' }); })
        .then(function (answer) {
          return settle(value || t.initial).then(function (s) {
            t.steps.push({ value: value, theme: answer, scheme: s });
          });
        });
    };
    b.invoke('plugin:window|theme', {}).then(function (initial) {
      t.initial = initial;
      t.initialScheme = scheme();
      t.initialPage = document.documentElement.dataset.theme || null;
      var other = initial === 'dark' ? 'light' : 'dark';
      return step(other).then(function () { return step(initial); })
        .then(function () { return step(other); }).then(function () { return step(null); });
    }).then(function () {
      return b.invoke('plugin:window|set_theme', { value: 'purple' })
        .then(function () { t.refused = null; }, function (e) { t.refused = String(e); });
    }).then(function () { t.done = true; }, function (e) { t.error = String(e); t.done = true; });
  }
  // With the desktop hook, once the window is back on the desktop's theme: each change of the
  // interface's theme on the root element from then on (the desktop's, as the page took it),
  // and the window's answer beside it.
  var t = window.__qmTheme;
  if (desktop && t && t.done && !t.error && !t.desktop) {
    var d = t.desktop = { changes: [] };
    var last = document.documentElement.dataset.theme || null;
    window.__qmThemeObserver = new MutationObserver(function () {
      var page = document.documentElement.dataset.theme || null;
      if (page === last) return;
      last = page;
      window.__QUILLMERE__.invoke('plugin:window|theme', {}).then(function (answer) {
        d.changes.push({ page: page, theme: answer });
      });
    });
    window.__qmThemeObserver.observe(document.documentElement,
                                     { attributes: true, attributeFilter: ['data-theme'] });
  }
  var changes = t && t.desktop ? t.desktop.changes.length : -1;
  // The interface's hooks on its root element: started, the key store's answer, the events seen.
  var root = document.documentElement.dataset;
  var keychain = root.keychain || null;
  var n = Number(root.events || 0);
  var answered = root.ready === 'true' && (keychain === 'yes' || keychain === 'no');
  var settled = paths.every(function (p) { return p in window.__qmProbe; }) &&
                !!(window.__qmTheme && window.__qmTheme.done) && (!desktop || changes >= desktop);
  return JSON.stringify({ ready: answered && n > 0 && settled, desktopChanges: changes,
                          theme: window.__qmTheme || null,
                          keychain: keychain, events: n,
                          firstEvent: root.firstEvent || null,
                          policyViolations: Number(root.policyViolations || 0),
                          lastPolicyViolation: root.lastPolicyViolation || null,
                          assets: window.__qmProbe, title: document.title });
})()
)JS";
}

// True when the machine has a GPU render node; without one, WebKit's GPU paths fall back to
// software GL (llvmpipe), which costs far more memory and time than plain software painting.
bool has_gpu_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const gchar* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

// Resolves once the page has painted a frame: the second animation frame after the load
// starts only after the first has been drawn.
constexpr const char* kFirstPaintScript =
    "return await new Promise(function (r) { requestAnimationFrame(function () {"
    " requestAnimationFrame(function () { r(performance.now()); }); }); });";

GBytes* take_bytes(std::string s) {
  auto* heap = new std::string(std::move(s));
  return g_bytes_new_with_free_func(heap->data(), heap->size(),
                                    [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
}

// Answers a scheme request (main thread only).
void finish(WebKitURISchemeRequest* request, int status, const std::string& mime,
            std::string body, const std::vector<std::pair<std::string, std::string>>& headers) {
  const gsize len = body.size();
  GBytes* bytes = take_bytes(std::move(body));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(len));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The request's body; reading stops once it holds more than `limit` bytes.
std::string read_body(WebKitURISchemeRequest* request, std::size_t limit = SIZE_MAX) {
  std::string body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return body;
  char buf[16384];
  while (body.size() <= limit) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(in);
  return body;
}

std::string uri_path(const char* uri) {
  // "scheme://host/path?query#frag" -> "/path"
  std::string_view u(uri ? uri : "");
  auto scheme_end = u.find("://");
  if (scheme_end == std::string_view::npos) return "/";
  auto slash = u.find('/', scheme_end + 3);
  if (slash == std::string_view::npos) return "/";
  auto path = u.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path);
}

class WindowShell final : public Shell {
 public:
  explicit WindowShell(ShellConfig config) : config_(std::move(config)) {
    gpu_ = has_gpu_render_node();
    if (!gpu_) avoid_software_gl();
    if (!gtk_init_check(nullptr, nullptr)) throw ShellError("cannot open a display for the window");
    build_context();
    build_window();
    watch_desktop_theme();
    window_plugin::watch_portal_scheme();
  }

  ~WindowShell() override {
    if (GtkSettings* settings = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(settings, this);
    while (!hidden_.empty()) close_hidden(hidden_.begin()->first);
    if (window_) gtk_widget_destroy(window_);
  }

  int run() override {
    on_exit_signals([this] { request_exit(0); });
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          static_cast<WindowShell*>(self)->start();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    running_ = true;
    gtk_main();
    running_ = false;
    clear_exit_signals();
    if (config_.on_exit) config_.on_exit();
    if (restart_) reexec_self(config_.argv);
    return status_;
  }

  void request_exit(int status) override {
    if (!exit_requested_.exchange(true)) status_ = status;
    dispatch([] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  void request_restart() override {
    restart_ = true;
    request_exit(0);
  }

  // A hidden fetch window: an off-screen web view on a fetch context of its own, which reaches
  // the network only through `proxy`. Main thread only.
  void open_hidden(std::uint64_t id, const std::string& url, const std::string& address, const std::string& proxy,
                   std::function<void(std::string)> on_failure) {
    if (proxy.empty()) {
      if (on_failure) on_failure("the hidden window needs the fetch proxy");
      return;
    }
    auto h = std::make_unique<Hidden>();
    h->on_failure = std::move(on_failure);
    h->context = make_fetch_context(proxy);
    // The address holds only the scheme, a host and a base64url token, yet it is quoted as a
    // JSON string all the same. The script runs in a world of its own: the page's scripts can
    // neither see the address nor replace fetch or outerHTML under it.
    std::string quoted = "\"";
    for (char c : address) {
      if (c == '"' || c == '\\') quoted += '\\';
      if (static_cast<unsigned char>(c) >= 0x20) quoted += c;
    }
    quoted += '"';
    h->script = "(function () { const e = document.documentElement; "
                "fetch(" + quoted + ", { method: 'POST', body: e ? e.outerHTML : '' }).catch(function () {}); })();";
    h->window = gtk_offscreen_window_new();
    h->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", h->context, nullptr));
    gtk_container_add(GTK_CONTAINER(h->window), GTK_WIDGET(h->view));
    gtk_window_set_default_size(GTK_WINDOW(h->window), 1280, 1024);
    Hidden* raw = h.get();
    g_signal_connect(h->view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer p) {
      auto* hidden = static_cast<Hidden*>(p);
      if (ev != WEBKIT_LOAD_FINISHED || hidden->delivered || hidden->failed) return;
      hidden->delivered = true;
      webkit_web_view_evaluate_javascript(v, hidden->script.c_str(), -1, kWvfWorld, nullptr, nullptr,
                                          nullptr, nullptr);
    }), raw);
    g_signal_connect(h->view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                                            gpointer p) -> gboolean {
      auto* hidden = static_cast<Hidden*>(p);
      hidden->failed = true;
      if (hidden->on_failure)
        hidden->on_failure(std::string("the hidden window could not load ") + (uri ? uri : "the page") + ": " +
                           (error && error->message ? error->message : "unknown error"));
      return FALSE;
    }), raw);
    gtk_widget_show_all(h->window);
    webkit_web_view_load_uri(h->view, url.c_str());
    hidden_[id] = std::move(h);
  }

  void close_hidden(std::uint64_t id) {
    auto it = hidden_.find(id);
    if (it == hidden_.end()) return;
    std::unique_ptr<Hidden> h = std::move(it->second);
    hidden_.erase(it);
    g_signal_handlers_disconnect_by_data(h->view, h.get());
    webkit_web_view_stop_loading(h->view);
    gtk_widget_destroy(h->window);
    g_object_unref(h->context);
  }

  void dispatch(std::function<void()> fn) override {
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  void emit(std::string_view event, std::string payload_json) override {
    if (!is_valid_event_name(event)) return;
    mask_error_event(event, payload_json);
    // The payload travels as a quoted string and is parsed by the page, so a payload that is
    // not JSON fails there instead of running as script.
    std::string script = "window.__QUILLMERE__&&window.__QUILLMERE__.deliver(" +
                         json_string(event) + ",JSON.parse(" +
                         json_string(payload_json.empty() ? std::string("null") : payload_json) +
                         "));";
    dispatch([this, script = std::move(script)] {
      if (!view_ || !is_app_page(view_)) return;
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    });
  }

  // The window shows one page at a time; the event goes out only while that page is the one
  // shown.
  void emit_to_page(std::string_view page, std::string_view event, std::string payload_json) override {
    if (!is_valid_event_name(event)) return;
    mask_error_event(event, payload_json);
    std::string script = "window.__QUILLMERE__&&window.__QUILLMERE__.deliver(" +
                         json_string(event) + ",JSON.parse(" +
                         json_string(payload_json.empty() ? std::string("null") : payload_json) +
                         "));";
    dispatch([this, page = std::string(page), script = std::move(script)] {
      if (!view_ || !is_app_page(view_) || page != page_name()) return;
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    });
  }

  bool headless() const override { return false; }
  std::string url() const override { return ""; }

 private:
  static bool is_app_page(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && std::string_view(uri).rfind(kAppOrigin + std::string("/"), 0) == 0;
  }

  // Without a GPU every GL display is Mesa's software rasteriser, whose driver drags in LLVM
  // (some 20 MB per process once its relocations are applied). The web process cannot start
  // without an EGL display, but the program itself needs none: the page is painted in software
  // and handed over in shared memory. GTK and WebKit offer no call for this, only environment
  // variables, read at start-up; they are set here, before either starts, and a value the user
  // set is kept.
  static void avoid_software_gl() {
    // The DMA-BUF renderer composites through GL in both processes; shared-memory painting is
    // lighter.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // GTK probes GLX when it opens a display (unless an earlier client left its choice on the
    // root window), loading the driver for windows that never draw with GL.
    g_setenv("GDK_GL", "disable", FALSE);
    // WebKit opens an EGL display in the program only to ask which render node to hand the web
    // process. There is none (has_gpu_render_node), so name an absent one: the web process
    // then takes the surfaceless display it would have taken anyway, and the program never
    // loads the driver.
    g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", kAbsentRenderNode, FALSE);
  }

  // A request of the IPC or asset scheme is served only for the window "main" showing one of
  // the application's own pages; any other web view sharing the context gets nothing.
  bool from_main_app_page(WebKitURISchemeRequest* request) const {
    WebKitWebView* v = webkit_uri_scheme_request_get_web_view(request);
    if (!v || v != view_ || !is_app_page(v)) return false;
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
    return !origin || std::string_view(origin) == kAppOrigin;
  }

  // Settings for one local page rather than the open web: no memory cache of other sites'
  // resources, and memory-pressure limits low enough that an idle window gives back what its
  // web and network processes no longer use. The limit is checked every half minute: checking
  // every few seconds kept both processes waking while idle and gave back nothing more.
  void build_context() {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kMemoryLimitMb);
    webkit_memory_pressure_settings_set_poll_interval(pressure, kPressurePollSeconds);
    webkit_website_data_manager_set_memory_pressure_settings(pressure);  // network process
    context_ = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_spell_checking_enabled(context_, FALSE);
    auto* security = webkit_web_context_get_security_manager(context_);
    for (const char* s : {kAppScheme, kIpcScheme, kAssetScheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, s);
    }
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);

    auto reg = [this](const char* scheme, void (WindowShell::*fn)(WebKitURISchemeRequest*)) {
      struct Slot {
        WindowShell* self;
        void (WindowShell::*fn)(WebKitURISchemeRequest*);
      };
      webkit_web_context_register_uri_scheme(
          context_, scheme,
          [](WebKitURISchemeRequest* r, gpointer data) {
            auto* slot = static_cast<Slot*>(data);
            (slot->self->*(slot->fn))(r);
          },
          new Slot{this, fn}, [](gpointer p) { delete static_cast<Slot*>(p); });
    };
    reg(kAppScheme, &WindowShell::serve_app);
    reg(kIpcScheme, &WindowShell::serve_ipc);
    reg(kAssetScheme, &WindowShell::serve_asset);
  }

  // Each hidden fetch window gets a web context of its own, ephemeral (no cookies, storage or
  // cache of the sites it visits outlive it), and the back channel lives only there: the main
  // window, and any page it shows, cannot reach a waiting fetch at all. Its every connection,
  // loopback included (no hosts are exempt), goes through the fetch's own proxy, which holds it
  // to the fetch's address rule; a context each, since the rule is the fetch's.
  WebKitWebContext* make_fetch_context(const std::string& proxy) {
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_spell_checking_enabled(context, FALSE);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kWvfScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kWvfScheme);
    webkit_web_context_register_uri_scheme(
        context, kWvfScheme,
        [](WebKitURISchemeRequest* r, gpointer self) { static_cast<WindowShell*>(self)->serve_wvf(r); },
        this, nullptr);
    return context;
  }

  void build_window() {
    const WindowSettings& w = config_.window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), w.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(window_), w.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), w.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window_), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), w.focus);
    gtk_widget_set_name(window_, w.label.c_str());
    if (w.maximized) gtk_window_maximize(GTK_WINDOW(window_));
    if (w.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
    if (w.icon_rgba.size() == 32 * 32 * 4) {
      auto* copy = new std::vector<std::uint8_t>(w.icon_rgba);
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(
          copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
          [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, copy);
      gtk_window_set_icon(GTK_WINDOW(window_), icon);
      g_object_unref(icon);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(
        kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // One page that never navigates back: no back-forward cache.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // The page draws no 3D scenes.
    webkit_settings_set_enable_webgl(settings, FALSE);
    // Compositing and accelerated canvases on a machine without a GPU run through software GL;
    // painting without it is cheaper there. With a GPU, WebKit decides per page.
    if (!gpu_) {
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    if (!w.drag_drop_enabled) {
      // Drops go to the page's own drop events; the window itself takes no native drops.
      gtk_drag_dest_unset(window_);
    }

    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* s = static_cast<WindowShell*>(self);
                       s->window_ = nullptr;
                       s->view_ = nullptr;
                       if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     this);
    g_signal_connect(window_, "focus-in-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<WindowShell*>(self)->focus_changed(true);
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "focus-out-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<WindowShell*>(self)->focus_changed(false);
                       return FALSE;
                     }),
                     this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WindowShell::on_decide_policy), this);
    g_signal_connect(view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer)
                                    -> GtkWidget* { return nullptr; }),
                     nullptr);
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer self) {
                       if (ev == WEBKIT_LOAD_STARTED) static_cast<WindowShell*>(self)->next_page();
                       if (ev == WEBKIT_LOAD_FINISHED) {
                         static_cast<WindowShell*>(self)->report_first_paint();
                         static_cast<WindowShell*>(self)->trim_after_start();
                         static_cast<WindowShell*>(self)->page_loaded();
                       }
                     }),
                     this);
  }

  // Navigations stay on the application's pages. A link the page opens in a new window (or
  // one a top-level navigation would follow away from the application) goes to the outside
  // handler instead, which applies its own scope.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(req);
    const bool own = uri.rfind(std::string(kAppOrigin) + "/", 0) == 0 || uri == kAppOrigin;
    if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    // Empty and inline (srcdoc) documents are the page's own frames, never somewhere to send
    // the user.
    if ((uri == "about:blank" || uri == "about:srcdoc") && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
      return FALSE;
    webkit_policy_decision_ignore(decision);
    // No gesture check: the page may call the opener command itself anyway, and the opener
    // applies its own scope to whatever arrives.
    if (!own) {
      auto* s = static_cast<WindowShell*>(self);
      if (s->config_.ipc) {
        ipc::Request r;
        r.command = "plugin:opener|open_url";
        r.body = "{\"url\":" + json_string(uri) + "}";
        s->config_.ipc(std::move(r), [](ipc::Response) {});
      }
    }
    return TRUE;
  }

  // The page hears of every change of the window's theme from the window itself. With the
  // render node named absent (avoid_software_gl, on a machine without a GPU), WebKit no longer
  // passes such a change on to the page's preferred colour scheme: the scheme stays what it was
  // when the page started, and a page on the desktop's theme would never see the desktop
  // change. Letting the program load the GL driver instead would cost it some 50 MB. The
  // window's theme is the desktop's unless the page chose one.
  void watch_desktop_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    last_theme_ = window_plugin::theme_name(window_plugin::current_theme());
    auto changed = +[](GtkSettings*, GParamSpec*, gpointer self) {
      auto* s = static_cast<WindowShell*>(self);
      const std::string theme = window_plugin::theme_name(window_plugin::current_theme());
      if (theme == s->last_theme_) return;
      s->last_theme_ = theme;
      s->emit(kWindowThemeEvent, "{\"theme\":\"" + theme + "\"}");
    };
    for (const char* signal : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"})
      g_signal_connect(settings, signal, G_CALLBACK(changed), this);
  }

  // Each load of the view is a new page: what the one before held open goes with it. Main
  // thread only, as are the commands that read the name.
  std::string page_name() const { return "window-" + std::to_string(page_); }
  void next_page() {
    const std::string gone = page_name();
    ++page_;
    if (page_ > 1 && config_.on_page_gone) config_.on_page_gone(gone);
  }

  void focus_changed(bool focused) {
    if (config_.on_focus) config_.on_focus(config_.window.label, focused);
  }

  void start() {
    if (config_.setup) config_.setup(*this);
    setup_done_ = true;
    if (config_.window.visible) gtk_widget_show_all(window_);
    std::string url = std::string(kAppOrigin) + "/" + config_.window.url;
    webkit_web_view_load_uri(view_, url.c_str());
    if (test_ping_events()) {
      g_timeout_add(300, [](gpointer self) -> gboolean {
        auto* s = static_cast<WindowShell*>(self);
        s->emit(kTestPingEvent, "{\"n\":" + std::to_string(++s->pings_) + "}");
        return G_SOURCE_CONTINUE;
      }, this);
    }
  }

  // Test hook for the start-up benchmark: one line on standard output once the first page has
  // painted.
  void report_first_paint() {
    if (!test_report_first_paint() || paint_reported_) return;
    paint_reported_ = true;
    webkit_web_view_call_async_javascript_function(
        view_, kFirstPaintScript, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* obj, GAsyncResult* res, gpointer) {
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(obj), res, &err);
          if (v) g_object_unref(v);
          if (err) g_error_free(err);
          std::printf("%s\n", kTestFirstPaintLine);
          std::fflush(stdout);
        },
        nullptr);
  }

  // Start-up (the databases' set-up, the page's first commands) leaves freed memory in the
  // allocator's per-thread arenas, which glibc keeps for reuse; an idle window would hold it
  // for its whole life. Once, a little after the first page has loaded, it goes back to the
  // system.
  void trim_after_start() {
    if (trim_scheduled_) return;
    trim_scheduled_ = true;
    g_timeout_add_seconds(kTrimDelaySeconds, [](gpointer) -> gboolean {
      ::malloc_trim(0);
      return G_SOURCE_REMOVE;
    }, nullptr);
  }

  void page_loaded() {
    if (test_screenshot_path().empty() || probing_) return;
    probing_ = true;
    started_probe_ = g_get_monotonic_time();
    g_timeout_add(300, [](gpointer self) -> gboolean {
      static_cast<WindowShell*>(self)->probe_page();
      return G_SOURCE_CONTINUE;
    }, this);
  }

  // Test-only: reads what the page shows; once it has a command answer and an event, writes
  // a screenshot of the window and a small report beside it, then ends the program.
  void probe_page() {
    if (!view_ || done_probing_) return;
    const bool late = g_get_monotonic_time() - started_probe_ > 30 * G_USEC_PER_SEC;
    webkit_web_view_evaluate_javascript(
        view_, probe_script(test_asset_paths_json(), test_desktop_theme_changes()).c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* obj, GAsyncResult* res, gpointer self) {
          auto* s = static_cast<WindowShell*>(self);
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, &err);
          std::string text;
          if (v) {
            gchar* str = jsc_value_to_string(v);
            text = str ? str : "";
            g_free(str);
            g_object_unref(v);
          }
          if (err) g_error_free(err);
          s->probe_result(text);
        },
        this);
    if (late) probe_result("", true);
  }

  void probe_result(const std::string& report, bool give_up = false) {
    if (done_probing_) return;
    announce_desktop_changes(report);
    if (!report.empty()) last_report_ = report;
    const bool ready = report.find("\"ready\":true") != std::string::npos;
    if (!ready && !give_up) return;
    done_probing_ = true;
    const std::string path = test_screenshot_path();
    if (window_) {
      GdkWindow* gw = gtk_widget_get_window(window_);
      GdkPixbuf* pb = gw ? gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw),
                                                      gdk_window_get_height(gw))
                         : nullptr;
      if (pb) {
        gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
        g_object_unref(pb);
      }
    }
    // On giving up, the last state the page showed says what it was still waiting for.
    std::ofstream(path + ".json") << (last_report_.empty() ? "{}" : last_report_) << "\n";
    request_exit(ready ? 0 : 3);
  }

  // Test-only (the desktop hook): tells the test how many changes of the interface's theme the
  // page has seen, so that it changes the desktop's theme once more.
  void announce_desktop_changes(const std::string& report) {
    static constexpr std::string_view kKey = "\"desktopChanges\":";
    const auto at = report.find(kKey);
    if (at == std::string::npos) return;
    const int seen = std::atoi(report.c_str() + at + kKey.size());
    if (seen <= desktop_changes_announced_) return;
    desktop_changes_announced_ = seen;
    std::printf("%s %d\n", kTestDesktopThemeLine, seen);
    std::fflush(stdout);
  }

  void serve_app(WebKitURISchemeRequest* request) {
    WebKitWebView* v = webkit_uri_scheme_request_get_web_view(request);
    if (v != view_ || !config_.assets) {
      finish(request, 404, "text/plain", "not found", {});
      return;
    }
    AssetResponse a = config_.assets(uri_path(webkit_uri_scheme_request_get_uri(request)));
    finish(request, a.status, a.mime_type.empty() ? "application/octet-stream" : a.mime_type,
           std::move(a.body), a.headers);
  }

  void serve_ipc(WebKitURISchemeRequest* request) {
    const std::vector<std::pair<std::string, std::string>> cors = {
        {"Access-Control-Allow-Origin", kAppOrigin},
        {"Access-Control-Allow-Methods", "POST, OPTIONS"},
        {"Access-Control-Allow-Headers", "Content-Type"},
        {"Cache-Control", "no-store"}};
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) == "OPTIONS") {
      finish(request, 204, "text/plain", "", cors);
      return;
    }
    std::string command = percent_decode(uri_path(webkit_uri_scheme_request_get_uri(request)).substr(1));
    if (!from_main_app_page(request)) {
      finish(request, 403, "application/json", json_string("Command " + command + " refused: not the application's window"), cors);
      return;
    }
    ipc::Request r;
    r.command = command;
    r.page = page_name();
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      soup_message_headers_foreach(
          h,
          [](const char* name, const char* value, gpointer data) {
            (*static_cast<std::map<std::string, std::string>*>(data))[to_lower(name)] = value;
          },
          &r.headers);
    }
    auto ct = r.headers.find("content-type");
    r.raw = ct != r.headers.end() && ct->second.rfind("application/octet-stream", 0) == 0;
    r.body = read_body(request);
    if (!r.raw && r.body.empty()) r.body = "{}";

    g_object_ref(request);
    auto answer = [this, request, cors](ipc::Response resp) {
      // Replies may come from any worker thread; the request is finished on the main thread.
      dispatch([request, cors, resp = std::move(resp)]() mutable {
        finish(request, resp.ok ? 200 : 400, "application/json",
               resp.json.empty() ? std::string("null") : std::move(resp.json), cors);
        g_object_unref(request);
      });
    };
    auto reply = reply_once(std::move(answer), r.command);
    if (!config_.ipc) {
      reply(ipc::Response{false, json_string("Command " + r.command + " not found")});
      return;
    }
    try {
      config_.ipc(std::move(r), reply);
    } catch (const std::exception& e) {
      reply(ipc::Response{false, json_string(e.what())});
    }
  }

  void serve_asset(WebKitURISchemeRequest* request) {
    if (!from_main_app_page(request)) {
      finish(request, 403, "text/plain", "forbidden", {});
      return;
    }
    auto file = resolve_asset_path(uri_path(webkit_uri_scheme_request_get_uri(request)),
                                   config_.app_data_dir);
    // Read through the checked open: a file swapped for a link or a pipe after the path was
    // resolved is refused instead of followed or blocked on.
    std::optional<std::string> body = file ? read_asset_file(*file) : std::nullopt;
    if (!body) {
      finish(request, 404, "text/plain", "not found", {});
      return;
    }
    finish(request, 200, asset_mime_type(*file), std::move(*body),
           {{"Access-Control-Allow-Origin", kAppOrigin}});
  }

  void serve_wvf(WebKitURISchemeRequest* request) {
    std::string text;
    try {
      // A body over the limit is cut just past it, so the deliveries still see it as too large.
      if (config_.wvf)
        text = config_.wvf(webkit_uri_scheme_request_get_uri(request),
                           read_body(request, WvfDeliveries::kBodyLimit + 1));
    } catch (...) {
      text.clear();  // the back channel never fails toward the shell
    }
    finish(request, 200, "text/plain", std::move(text),
           {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}});
  }

  ShellConfig config_;
  WebKitWebContext* context_ = nullptr;
  struct Hidden {
    WebKitWebContext* context = nullptr;  // the window's own, with "quillmere-wvf"
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string script;
    std::function<void(std::string)> on_failure;
    bool delivered = false;
    bool failed = false;
  };
  static constexpr const char* kWvfWorld = "quillmere-wvf-delivery";
  std::map<std::uint64_t, std::unique_ptr<Hidden>> hidden_;  // open hidden fetch windows by id
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> exit_requested_{false};
  std::atomic<bool> restart_{false};
  std::atomic<int> status_{0};
  bool running_ = false;
  bool setup_done_ = false;

  static constexpr const char* kAbsentRenderNode = "/dev/dri/renderD128";
  static constexpr guint kTrimDelaySeconds = 2;
  static constexpr guint kMemoryLimitMb = 96;
  static constexpr gdouble kPressurePollSeconds = 30;

  bool gpu_ = false;
  bool paint_reported_ = false;
  bool trim_scheduled_ = false;
  int pings_ = 0;
  std::uint64_t page_ = 0;  // loads started so far
  bool probing_ = false;
  bool done_probing_ = false;
  int desktop_changes_announced_ = -1;
  static constexpr const char* kWindowThemeEvent = "window-theme-changed";
  std::string last_theme_;  // the window's theme as the page last heard it
  std::string last_report_;
  gint64 started_probe_ = 0;
};

}  // namespace

std::unique_ptr<Shell> make_window_shell(ShellConfig config) {
  return std::make_unique<WindowShell>(std::move(config));
}

void hidden_view_open(Shell& shell, std::uint64_t id, const std::string& url, const std::string& address,
                      const std::string& proxy, std::function<void(std::string)> on_failure) {
  auto* window = dynamic_cast<WindowShell*>(&shell);
  if (!window) {
    if (on_failure) on_failure("hidden windows need the desktop window");
    return;
  }
  window->dispatch([window, id, url, address, proxy, on_failure = std::move(on_failure)]() mutable {
    window->open_hidden(id, url, address, proxy, std::move(on_failure));
  });
}

void hidden_view_close(Shell& shell, std::uint64_t id) {
  if (auto* window = dynamic_cast<WindowShell*>(&shell)) window->dispatch([window, id] { window->close_hidden(id); });
}

}  // namespace qm::shell
