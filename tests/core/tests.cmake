# The probe program drives the process-wide services (logger, key store, master key) in a child
# process; the tests find it through QM_CORE_PROBE.
add_executable(core_probe ${CMAKE_SOURCE_DIR}/tests/core/probe/core_probe.cxx)
target_link_libraries(core_probe PRIVATE qm_core)
target_include_directories(core_probe PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(core_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(test_core core_probe)
target_compile_definitions(test_core PRIVATE QM_CORE_PROBE="$<TARGET_FILE:core_probe>")
