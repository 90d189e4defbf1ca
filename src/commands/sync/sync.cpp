#include "src/commands/sync/sync.h"

#include <mutex>

#include "src/commands/common.h"
#include "src/sync/setup_state.h"
#include "src/sync/slot.h"

namespace qm::commands::sync::ipc {

ordered_json get_sync_setup_state(Call& call) {
  auto& st = app_state(call);
  auto slot = st.sync_engine;
  auto setup = qm::sync::build_sync_setup_state([&slot] { return slot && qm::sync::sync_engine_active(*slot); });
  if (!setup) throw CommandError(setup.error());
  return setup->to_json();
}

}  // namespace qm::commands::sync::ipc
