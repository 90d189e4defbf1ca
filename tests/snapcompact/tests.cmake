# The determinism test builds an archive in two separate processes and compares their JSON.
add_executable(snapcompact_json_child ${CMAKE_SOURCE_DIR}/tests/snapcompact/json_child.cxx)
target_link_libraries(snapcompact_json_child PRIVATE qm_agent_core)
set_target_properties(snapcompact_json_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(test_snapcompact snapcompact_json_child)
