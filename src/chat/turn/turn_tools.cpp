/*
 * Keeps the tool ids added through add unique and in insertion order, using a linear search per
 * call.
 */
#include "src/chat/turn/turn_tools.h"

#include <algorithm>

namespace qm::chat {

bool TurnTools::has(std::string_view id) const {
  return std::find(turn_tool_ids.begin(), turn_tool_ids.end(), id) != turn_tool_ids.end();
}

bool TurnTools::add(const std::string& id) {
  if (has(id)) return false;
  turn_tool_ids.push_back(id);
  return true;
}

}  // namespace qm::chat
