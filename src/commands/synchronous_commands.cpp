/*
 * Answers short requests from the interface: language and locale queries, probes for installed
 * programs, figure preparation, image copying and attachment paths. A handler with arguments reads
 * them from the Call by name, leaves the work to a service or library and shapes the result as
 * JSON. The two input structs describe the nested arguments of the figure command. Failures leave
 * as a CommandError, and the handlers keep no state of their own between calls.
 */
#include "src/commands/synchronous_commands.h"

#include "agent-core/svg_figure/figure.h"
#include "platform/shell/clipboard.h"
#include "src/commands/system_probes.h"
#include "src/services/storage.h"
#include "src/services/safe_path.h"
#include "src/web_fetch/obscura.h"
#include "src/web_search/language_detection.h"
#include "src/commands/dispatch_deps.h"

namespace qm::commands {
namespace {

using commands::Call;
using commands::CommandError;

// The colours of the interface's theme, as the figure preparation takes them.
struct SvgPaletteInput {
  static constexpr std::string_view json_name = "SvgPaletteInput";
  std::string fg, muted, border, surface, accent, success, warning, error;
  std::vector<std::string> series;
  bool is_dark = false;

  // The eight named colours and isDark are required; series alone is read with a default. The JSON
  // key is isDark, while the member is is_dark.
  static SvgPaletteInput read_json(json::Record& r) {
    SvgPaletteInput p;
    p.fg = r.req<std::string>("fg");
    p.muted = r.req<std::string>("muted");
    p.border = r.req<std::string>("border");
    p.surface = r.req<std::string>("surface");
    p.accent = r.req<std::string>("accent");
    p.success = r.req<std::string>("success");
    p.warning = r.req<std::string>("warning");
    p.error = r.req<std::string>("error");
    p.series = r.or_default<std::vector<std::string>>("series");
    p.is_dark = r.req<bool>("isDark");
    return p;
  }
};

struct SvgPrepareOptionsInput {
  static constexpr std::string_view json_name = "SvgPrepareOptionsInput";
  bool streaming = false;
  bool strip_animation = false;

  // Both flags count as false when left out, so an empty object is enough. The object itself is a
  // required argument of prepare_svg_figure.
  static SvgPrepareOptionsInput read_json(json::Record& r) {
    SvgPrepareOptionsInput o;
    o.streaming = r.or_default<bool>("streaming", false);
    o.strip_animation = r.or_default<bool>("stripAnimation", false);
    return o;
  }
};

}  // namespace

nlohmann::ordered_json detect_language(Call& call) {
  std::string text = call.arg<std::string>("text");
  return web_search::detect_text_language(text).to_json();
}

nlohmann::ordered_json get_system_locales(Call&) { return system_locales(); }

nlohmann::ordered_json is_chrome_available(Call&) { return chrome_available(); }

// Tells only that a path was found; the binary is not started here.
nlohmann::ordered_json is_obscura_available(Call&) { return web_fetch::find_obscura_binary().has_value(); }

nlohmann::ordered_json is_keychain_available(Call&) { return keychain_available_now(); }

nlohmann::ordered_json prepare_svg_figure(Call& call) {
  std::string source = call.arg<std::string>("source");
  auto palette = call.arg<SvgPaletteInput>("palette");
  auto options = call.arg<SvgPrepareOptionsInput>("options");
  // Filled by position, so the order must follow the members of SvgPalette: two swapped strings
  // would still compile and merely exchange colours. The series is moved out, and `palette` must
  // not be read for it afterwards.
  svg::SvgPalette colours{palette.fg,    palette.muted,   palette.border,
                          palette.surface, palette.accent, palette.success,
                          palette.warning, palette.error,  std::move(palette.series),
                          palette.is_dark};
  auto prepared = svg::prepare_svg_document(source, colours, options.streaming, options.strip_animation);
  // The error is ruled out first, because std::get below throws if the variant does not hold a
  // figure.
  if (auto* error = std::get_if<svg::SvgFigureError>(&prepared)) {
    // Rejected with an object, so that the interface can tell the kinds apart.
    throw CommandError(error->message, nlohmann::json{{"kind", error->kind}, {"message", error->message}});
  }
  auto& figure = std::get<svg::PreparedSvgFigure>(prepared);
  nlohmann::ordered_json out;
  out["svg"] = std::move(figure.svg);
  out["width"] = figure.width;
  out["height"] = figure.height;
  out["animated"] = figure.animated;
  out["removed"] = figure.removed;
  return out;
}

// Both sources end up as encoded image bytes and share the steps after that. A storage path wins
// when both are given, and the base64 text is then ignored.
nlohmann::ordered_json copy_image_to_clipboard(Call& call) {
  auto storage_path = call.opt_arg<std::string>("storagePath");
  auto base64_data = call.opt_arg<std::string>("base64Data");

  std::string bytes;
  if (storage_path) {
    auto read = services::read_storage_bytes(*storage_path);
    if (!read) throw CommandError(read.error());
    bytes.assign(read->begin(), read->end());
  } else if (base64_data) {
    // A view, so that dropping the header copies nothing: "data:image/png;base64,iVBOR" leaves
    // "iVBOR". Bare base64 contains no comma and stays whole.
    std::string_view data = *base64_data;
    // A data URL's header, up to and including its first comma, is not image data.
    if (auto comma = data.find(','); comma != std::string_view::npos) data.remove_prefix(comma + 1);
    auto decoded = decode_base64_standard(data);
    if (!decoded) throw CommandError("Failed to decode base64: " + decoded.error());
    bytes = std::move(*decoded);
  } else {
    throw CommandError("No image data provided");
  }

  // Decoded to pixels before the clipboard is touched, so that bytes which are no image leave its
  // content as it was.
  auto image = shell::decode_image_rgba(bytes);
  if (!image) throw CommandError("Failed to decode image: " + image.error());
  if (auto done = shell::set_clipboard_image(*image); !done)
    throw CommandError("Failed to copy image: " + done.error());
  // Success has nothing to report and answers null; failures have been thrown by now.
  return nullptr;
}

nlohmann::ordered_json get_attachment_url(Call& call) {
  std::string storage_path = call.arg<std::string>("storagePath");
  auto dir = services::get_attachments_dir();
  if (!dir) throw CommandError(dir.error());
  // An empty path asks for the folder itself, with a closing slash so that the caller can append a
  // relative path: "/data/files" becomes "/data/files/", and a slash already there is not doubled.
  // The test for an empty string keeps back() from being called on one.
  if (storage_path.empty()) {
    std::string s = dir->string();
    if (s.empty() || s.back() != '/') s.push_back('/');
    return s;
  }
  // Stored paths never leave the attachments folder.
  auto joined = services::join_inside(*dir, storage_path);
  if (!joined) throw CommandError(joined.error());
  // A plain file system path, without a URL scheme.
  return joined->string();
}

}  // namespace qm::commands
