# The MCP client lives in the agent core library.
target_link_libraries(bench_mcp PRIVATE qm_agent_core)
