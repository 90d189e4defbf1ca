# Documents and images are made with the read tool's fixtures; the bridge tests drive the real
# program, whose turns stream from a fake provider on 127.0.0.1.
target_sources(test_attachments PRIVATE ${CMAKE_SOURCE_DIR}/tests/read_tool/fixtures.cpp
                                        ${CMAKE_SOURCE_DIR}/tests/agent_core/fake_provider.cpp)
target_link_libraries(test_attachments PRIVATE PkgConfig::HTTPLIB)
add_dependencies(test_attachments quillmere)
