#include "src/context/app_context.h"

namespace qm::context {

ApplicationContext build_app_context() {
  ApplicationContext ctx;
  ctx.config = build_app_config();
  ctx.assets = &embedded_assets();
  ctx.package = build_package_info();
  ctx.authority = std::make_shared<const CommandAccessAuthority>(build_manifest_map(),
                                                                 build_command_access_table());
  ctx.default_window_icon = &default_window_icon();
  return ctx;
}

}  // namespace qm::context
