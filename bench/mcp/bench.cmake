# The MCP client lives in the agent core library.
target_link_libraries(bench_mcp PRIVATE qm_agent_core)
# The OAuth bench runs the loopback fake of the tests against the manager.
target_link_libraries(bench_mcp PRIVATE qm_mcp qm_test_support)
