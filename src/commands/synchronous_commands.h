#pragma once
// The synchronous commands, answered on the thread that delivers the call.

#include <nlohmann/json.hpp>

#include "src/commands/call.h"

namespace qm::commands {

nlohmann::ordered_json detect_language(commands::Call& call);
nlohmann::ordered_json get_system_locales(commands::Call& call);
nlohmann::ordered_json is_chrome_available(commands::Call& call);
nlohmann::ordered_json is_obscura_available(commands::Call& call);
nlohmann::ordered_json is_keychain_available(commands::Call& call);
nlohmann::ordered_json prepare_svg_figure(commands::Call& call);
nlohmann::ordered_json copy_image_to_clipboard(commands::Call& call);
nlohmann::ordered_json get_attachment_url(commands::Call& call);

}  // namespace qm::commands
