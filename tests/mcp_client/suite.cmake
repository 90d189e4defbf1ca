# The MCP client lives in the agent core library.
set(suite_module agent_core)
