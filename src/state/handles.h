#pragma once
// Shared handles that AppState and the managed values carry for subsystems whose own code
// lands later (MCP manager, shell sessions, capabilities, sync, question brokers). Each is the
// least the start-up, the exit handler and the focus listener need: an object to own, lock and
// hand out. Their owners replace the bodies; the names and places in AppState stay.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "agent-core/tools/bash/session_manager.h"
#include "platform/events/emitter.h"
#include "src/llm/capabilities.h"
#include "src/llm/permission/registries.h"
#include "src/llm/tools/ask_user_broker.h"
#include "src/mcp/elicitation.h"

namespace qm::sync {
class SyncEngine;  // the sync subsystem's engine; its slot stays empty until sync is enabled
}  // namespace qm::sync

namespace qm::mcp {
class McpManager;
struct OAuthFlow;  // src/mcp/oauth_flow.h
}  // namespace qm::mcp

namespace qm::state {

// The MCP server manager (src/mcp/manager.h): the registry of live connections and its slots.
using McpManager = mcp::McpManager;

// An MCP authorisation flow in progress (its content belongs to the MCP manager). Dropping
// the entry ends the flow and closes its loopback port.
struct PendingOAuthFlow {
  std::shared_ptr<mcp::OAuthFlow> flow;
};

struct PendingOAuthFlows {
  std::shared_mutex mu;
  std::map<std::string, PendingOAuthFlow> flows;
};

// Live shell sessions per conversation (the shell tool's manager).
using BashSessionManager = bash_tool::BashSessionManager;

// The model-capabilities cache (the agent runtime's).
using CapabilitiesCache = llm::CapabilitiesCache;

// The slot of the open sync engine; empty until sync is enabled. Whoever uses the engine holds
// `mu` for the whole use. A holder that leaves by an exception sets `poisoned` (under `mu`);
// every user then takes its poisoned branch ("sync engine poisoned" and the like).
struct SyncEngineSlot {
  std::mutex mu;
  std::shared_ptr<sync::SyncEngine> engine;
  bool poisoned = false;
  // Whether an engine is open in an unpoisoned slot, as its last holder left it. A pass holds
  // the mutex for its whole length (a publication to a slow drive can take minutes), so a
  // question about the slot's state reads this instead of waiting behind the pass.
  std::atomic<bool> open{false};
};

// The permission gate's process-wide registries: cards waiting for the user's answer, and
// the grants given "for this session" per conversation.
using PendingPermissions = permission::PendingPermissionRequests;
using SessionGrants = permission::SessionPermissionGrants;

// What the sync scheduler reacts to from the window.
enum class SyncTrigger { FocusGained, FocusLost };

// Managed value 1: the sending end of the scheduler's trigger channel. Sending never waits.
struct SyncSchedulerHandle {
  std::function<void(SyncTrigger)> send;
};

// Managed value 2: the MCP servers' questions to the user (src/mcp/elicitation.h).
using ElicitationBroker = mcp::ElicitationBroker;

using AskUserBroker = llm::AskUserBroker;

}  // namespace qm::state
