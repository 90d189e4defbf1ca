# The interface's own tests run the same program as this suite.
include(${CMAKE_SOURCE_DIR}/tests/ui/tests.cmake)

# The window test is the desktop's settings daemon on its private X server, and its settings
# portal on a private session bus.
if(QM_WINDOW_TESTS)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  target_link_libraries(test_e2e PRIVATE PkgConfig::X11 PkgConfig::GIO)
endif()
