#include "src/app/entry.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/jobs.h"
#include "platform/shell/plugins/plugins.h"
#include "platform/shell/shell.h"
#include "platform/shell/wvf_deliveries.h"
#include "platform/shell/wvf_window.h"
#include "src/web_fetch/tiers.h"
#include "src/app/context_thread.h"
#include "src/app/ipc_wiring.h"
#include "src/app/lifecycle.h"
#include "src/app/setup.h"
#include "src/app/startup.h"
#include "src/context/app_context.h"
#include "src/services/logger.h"
#include "src/services/storage.h"

namespace qm {
namespace {

struct Options {
  bool headless = false;
  std::uint16_t port = 0;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--port" && i + 1 < argc) {
      std::string_view v = argv[++i];
      unsigned port = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      if (ec != std::errc() || p != v.data() + v.size() || port > 65535) {
        std::fprintf(stderr, "invalid port: %s\n", argv[i]);
        return std::nullopt;
      }
      o.port = static_cast<std::uint16_t>(port);
    } else {
      std::fprintf(stderr, "unknown argument: %s\nusage: quillmere [--headless [--port N]]\n",
                   argv[i]);
      return std::nullopt;
    }
  }
  return o;
}

shell::AssetProvider asset_provider(const context::ApplicationContext& ctx) {
  return [assets = ctx.assets, security = ctx.config.security](std::string_view path) {
    shell::AssetResponse r;
    auto served = context::serve_asset(*assets, path, security);
    if (!served) {
      r.status = served.error().starts_with("asset not found") ? 404 : 500;
      r.mime_type = "text/plain";
      r.body = served.error();
      return r;
    }
    r.mime_type = std::move(served->mime);
    r.body = std::move(served->body);
    if (!served->csp.empty()) r.headers.emplace_back("Content-Security-Policy", std::move(served->csp));
    return r;
  };
}

shell::WindowSettings window_settings(const context::ApplicationContext& ctx) {
  const auto& w = ctx.config.windows.at(0);
  shell::WindowSettings s;
  s.label = w.label;
  s.title = w.title;
  s.url = w.url;
  s.width = static_cast<int>(w.width);
  s.height = static_cast<int>(w.height);
  s.resizable = w.flag("resizable");
  s.decorations = w.flag("decorations");
  s.maximized = w.flag("maximized");
  s.fullscreen = w.flag("fullscreen");
  s.always_on_top = w.flag("alwaysOnTop");
  s.skip_taskbar = w.flag("skipTaskbar");
  s.visible = w.flag("visible");
  s.focus = w.flag("focus");
  s.drag_drop_enabled = w.drag_drop_enabled;
  if (ctx.default_window_icon)
    s.icon_rgba.assign(ctx.default_window_icon->rgba.begin(), ctx.default_window_icon->rgba.end());
  return s;
}

// The plug-ins' view of the grant: the fs and opener global scopes of the access table.
std::shared_ptr<shell::plugins::Context> plugin_context(const context::ApplicationContext& ctx,
                                                        const std::string& app_data_dir) {
  auto pc = std::make_shared<shell::plugins::Context>();
  for (const auto& e : ctx.authority->global_scope("opener").allow)
    pc->opener.allowed_urls.push_back(e.value);
  auto fs_scope = ctx.authority->global_scope("fs");
  shell::fsplugin::Scope scope;
  for (const auto& e : fs_scope.allow) scope.allow.push_back(e.value);
  for (const auto& e : fs_scope.deny) scope.deny.push_back(e.value);
  if (!app_data_dir.empty()) scope.variables["$APPDATA"] = app_data_dir;
  // Watch events go to the page that asked for them, through the shell once it exists.
  std::weak_ptr<shell::plugins::Context> weak = pc;
  pc->fs = std::make_shared<shell::fsplugin::Plugin>(
      std::move(scope), [weak](const std::string& page, std::string_view event, std::string payload) {
        auto ctx = weak.lock();
        if (ctx && ctx->shell) ctx->shell->emit_to_page(page, event, std::move(payload));
      });
  shell::updater::Config up;
  up.pubkey = ctx.config.updater.pubkey;
  up.endpoints = ctx.config.updater.endpoints;
  up.current_version = ctx.config.version;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) up.install_path = exe.string();
  pc->updater = std::make_shared<shell::updater::Plugin>(std::move(up));
  return pc;
}

}  // namespace

int run(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) return 2;
  // Headless: standard output carries exactly one line, the bridge's address.
  if (options->headless) log::set_console_to_stderr(true);

  auto ctx = app::build_context_on_thread();
  auto app = std::make_shared<AppHandle>();

  // Set-up runs as a job of the application's group, never on the main thread; commands wait
  // at this gate until it has finished.
  auto startup = std::make_shared<app::Startup>(rt::app_jobs());

  shell::ShellConfig config;
  config.window = window_settings(ctx);
  config.assets = asset_provider(ctx);
  if (auto dir = services::resolve_app_data_dir()) config.app_data_dir = dir->string();
  auto plugins = plugin_context(ctx, config.app_data_dir);
  config.ipc = startup->gate(app::make_ipc_handler(
      app, ctx.authority,
      [plugins](const context::AccessGrant&, ipc::Request request, ipc::Reply reply) {
        shell::plugins::invoke(*plugins, std::move(request), std::move(reply));
      }));
  config.on_page_gone = [plugins](const std::string& page) { plugins->fs->close_page(page); };
  config.on_focus = [app](std::string_view label, bool focused) {
    app::on_window_focus(*app, label, focused);
  };
  config.on_exit = [app, startup] {
    try {
      app::finish_run(*app, *startup);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      std::fflush(stderr);
      std::_Exit(101);
    }
  };
  config.setup = [app, startup](shell::Shell& sh) {
    startup->start([app] { app::setup_app(app, app::default_setup_deps()); },
                   [&sh](std::function<void()> fn) { sh.dispatch(std::move(fn)); });
    // The window appears while set-up runs. The headless bridge has no window: its address
    // line tells the caller that the program is ready, so it waits for set-up here.
    if (sh.headless()) startup->wait_set_up(rt::kNoDeadline);
  };
  // The back channel of hidden fetch windows: the fetch tiers wait on a slot of this object
  // (reached through the managed values) and the "quillmere-wvf" scheme delivers into it.
  auto wvf = std::make_shared<shell::WvfDeliveries>();
  app->managed.manage(wvf);
  config.wvf = [wvf](std::string_view uri, std::string body) {
    return wvf->deliver(uri, std::move(body));
  };
  config.headless = options->headless;
  config.port = options->port;
  for (int i = 0; i < argc; ++i) config.argv.emplace_back(argv[i]);

  std::shared_ptr<shell::Shell> sh;
  try {
    sh = shell::make_shell(std::move(config));
  } catch (const std::exception& e) {
    // The logger starts only in the set-up hook, so the record goes to standard error.
    log::error(log::kAppTarget, "FATAL: Failed to build application: {}", e.what());
    std::fprintf(stderr, "FATAL: Failed to build application: %s\n", e.what());
    return 1;
  }
  // Events reach the page through the shell, which the handle shares with this function: a
  // job that emits after run() returned still finds a live object. The process ends below
  // without destructors, so the handle and the shell's hooks holding each other is no leak.
  app->events = sh;
  plugins->shell = sh.get();
  // With a window, the hidden-window fetch tier renders pages in it; headless, it stays off.
  if (!sh->headless()) {
    web_fetch::set_hidden_window_renderer(
        [window = sh.get(), wvf](const std::string& url, const std::string& proxy, std::chrono::milliseconds timeout,
                                 const rt::CancellationToken& cancel) {
          return shell::render_in_hidden_window(*window, *wvf, url, proxy, timeout,
                                                [cancel] { return cancel.is_cancelled(); });
        });
  }
  int status = sh->run();
  std::fflush(nullptr);
  // The exit handler has stopped the application's jobs (or given up on them after its
  // bound); the process ends here without running static destructors under any left.
  std::_Exit(status);
}

}  // namespace qm
