# The turn tests drive the real program (its headless bridge) against a fake provider, with the
# reference MCP server from npm (tools/mcp-peers) and the scripted fake MCP server as its servers.
add_dependencies(test_mcp_turn quillmere)
target_sources(test_mcp_turn PRIVATE ${CMAKE_SOURCE_DIR}/tests/agent_core/fake_provider.cpp)
target_link_libraries(test_mcp_turn PRIVATE PkgConfig::HTTPLIB)
if(NOT TARGET fake_mcp_server)
  add_executable(fake_mcp_server ${CMAKE_SOURCE_DIR}/tests/support/fake_mcp/fake_mcp_server.cxx)
  target_link_libraries(fake_mcp_server PRIVATE PkgConfig::HTTPLIB Threads::Threads)
  set_target_properties(fake_mcp_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
add_dependencies(test_mcp_turn fake_mcp_server)
