# The bridge tests drive the real program.
add_dependencies(test_mcp_commands quillmere)
# The scripted fake MCP server asks the user questions after its handshake.
if(NOT TARGET fake_mcp_server)
  add_executable(fake_mcp_server ${CMAKE_SOURCE_DIR}/tests/support/fake_mcp/fake_mcp_server.cxx)
  target_link_libraries(fake_mcp_server PRIVATE PkgConfig::HTTPLIB Threads::Threads)
  set_target_properties(fake_mcp_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
add_dependencies(test_mcp_commands fake_mcp_server)
