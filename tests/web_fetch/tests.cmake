# The bridge test drives the real program, whose turns stream from a fake provider on 127.0.0.1.
add_dependencies(test_web_fetch quillmere)
target_sources(test_web_fetch PRIVATE ${CMAKE_SOURCE_DIR}/tests/agent_core/fake_provider.cpp)
target_link_libraries(test_web_fetch PRIVATE PkgConfig::HTTPLIB)
# Every test of the suite runs in a network namespace with only a loopback device.
set_property(TARGET test_web_fetch PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/web_fetch/loopback_only.sh)
