# The scripted fake MCP server (tests/support/fake_mcp) runs as a real child process over its
# standard streams or over HTTP on 127.0.0.1; the tests find it in tests/ of the build folder.
if(NOT TARGET fake_mcp_server)
  add_executable(fake_mcp_server ${CMAKE_SOURCE_DIR}/tests/support/fake_mcp/fake_mcp_server.cxx)
  target_link_libraries(fake_mcp_server PRIVATE PkgConfig::HTTPLIB Threads::Threads)
  set_target_properties(fake_mcp_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
add_dependencies(test_mcp_client fake_mcp_server)
target_link_libraries(test_mcp_client PRIVATE PkgConfig::HTTPLIB)
