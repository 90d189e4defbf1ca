# The interface's own tests run the same program as this suite.
include(${CMAKE_SOURCE_DIR}/tests/ui/tests.cmake)

# The version the page is built with (its package's), which the page shows.
set(qm_ui_package ${CMAKE_SOURCE_DIR}/ui/package.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qm_ui_package})
file(READ ${qm_ui_package} qm_ui_package_json)
string(JSON qm_ui_version GET ${qm_ui_package_json} version)
target_compile_definitions(test_e2e PRIVATE QM_UI_VERSION="${qm_ui_version}")

# The window test is the desktop's settings daemon on its private X server, and its settings
# portal on a private session bus.
if(QM_WINDOW_TESTS)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  target_link_libraries(test_e2e PRIVATE PkgConfig::X11 PkgConfig::GIO)
endif()

# The error-text test scripts a model that calls tools.
target_sources(test_e2e PRIVATE ${CMAKE_SOURCE_DIR}/tests/agent_core/fake_provider.cpp)
target_link_libraries(test_e2e PRIVATE PkgConfig::HTTPLIB)
