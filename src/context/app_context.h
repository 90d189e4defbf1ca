#pragma once
// The constant record the shell starts with: configuration, package information, the default
// window icon, the command-access authority and the embedded asset table.

#include <memory>
#include <optional>

#include "src/context/access.h"
#include "src/context/assets.h"
#include "src/context/config.h"

namespace qm::context {

struct ApplicationContext {
  AppConfig config;
  PackageInfo package;
  std::optional<WindowIcon> app_icon;  // absent
  const WindowIcon* default_window_icon = nullptr;
  std::shared_ptr<const CommandAccessAuthority> authority;
  const AssetTable* assets = nullptr;
};

// Builds the record; runs once per process, on a thread of its own (see the entry).
ApplicationContext build_app_context();

}  // namespace qm::context
