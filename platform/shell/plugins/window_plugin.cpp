/*
 * Reads and checks the arguments of the window's theme commands, and answers those commands where
 * there is no native frame. read_set_theme() and read_theme() share one argument type and one
 * label check, and report bad input as an error value instead of an exception; headless_answer()
 * builds its responses on both.
 */
#include "platform/shell/plugins/window_plugin.h"

#include "platform/json/strict.h"
#include "platform/shell/url_util.h"

namespace qm::shell::window_plugin {
namespace {

struct SetThemeArgs {
  static constexpr const char* json_name = "SetThemeArgs";
  std::optional<std::string> label;
  std::optional<std::string> value;
  static SetThemeArgs read_json(json::Record& r) {
    return {r.opt<std::string>("label"), r.opt<std::string>("value")};
  }
};

// A missing label stands for the one window there is, "main".
std::expected<void, std::string> check_label(const std::optional<std::string>& label) {
  if (label && *label != "main") return std::unexpected("window not found: " + *label);
  return {};
}

}  // namespace

// Has three outcomes: {"value": "dark"} gives Theme::dark, {} gives an empty optional, meaning no
// theme was chosen, and {"value": "blue"} gives an error.
std::expected<std::optional<Theme>, std::string> read_set_theme(std::string_view body) {
  SetThemeArgs a;
  try {
    a = json::read_text<SetThemeArgs>(body.empty() ? std::string_view("{}") : body);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (auto ok = check_label(a.label); !ok) return std::unexpected(ok.error());
  if (!a.value) return std::optional<Theme>{};
  if (*a.value == "light") return std::optional<Theme>{Theme::light};
  if (*a.value == "dark") return std::optional<Theme>{Theme::dark};
  return std::unexpected("unknown theme `" + *a.value + "`, expected `light`, `dark` or null");
}

// Only the label matters here; a "value" is read but not checked.
std::expected<void, std::string> read_theme(std::string_view body) {
  SetThemeArgs a;
  try {
    a = json::read_text<SetThemeArgs>(body.empty() ? std::string_view("{}") : body);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return check_label(a.label);
}

ipc::Response headless_answer(std::string_view command, std::string_view body) {
  // No native frame to paint; the page's own colours are the browser's matter.
  if (command == "set_theme") {
    auto choice = read_set_theme(body);
    return choice ? ipc::Response{true, "null"} : ipc::Response{false, json_string(choice.error())};
  }
  // Every command other than "set_theme" is answered as a query for the theme, with a fixed
  // "light".
  auto ok = read_theme(body);
  return ok ? ipc::Response{true, json_string("light")} : ipc::Response{false, json_string(ok.error())};
}

}  // namespace qm::shell::window_plugin
