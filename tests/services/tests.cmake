# The probe program drives the process-wide services (logger, key store, master key) in a child
# process; the tests find it in tests/ of the build folder.
add_executable(services_probe ${CMAKE_SOURCE_DIR}/tests/services/probe/services_probe.cxx)
target_link_libraries(services_probe PRIVATE qm_services)
target_include_directories(services_probe PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(services_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(test_services services_probe)
