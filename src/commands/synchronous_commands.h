#pragma once
// The synchronous commands, answered on the thread that delivers the call.

#include <nlohmann/json.hpp>

#include "src/router/call.h"

namespace qm::commands {

nlohmann::ordered_json detect_language(router::Call& call);
nlohmann::ordered_json get_system_locales(router::Call& call);
nlohmann::ordered_json is_chrome_available(router::Call& call);
nlohmann::ordered_json is_obscura_available(router::Call& call);
nlohmann::ordered_json is_keychain_available(router::Call& call);
nlohmann::ordered_json prepare_svg_figure(router::Call& call);
nlohmann::ordered_json copy_image_to_clipboard(router::Call& call);
nlohmann::ordered_json get_attachment_url(router::Call& call);

}  // namespace qm::commands
