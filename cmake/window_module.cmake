# The window module: libquillmere-window.so beside the program, the only binary that links GTK
# and WebKit. The program opens it with dlopen when it makes a window (see
# platform/shell/window_module.h), so a headless start never loads that stack. The platform
# code it needs is linked in statically and kept private (hidden symbols, --exclude-libs), so
# the module's copies never clash with the program's.
file(GLOB qm_window_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/shell/window/*.cpp)
add_library(quillmere_window MODULE ${qm_window_sources}
            ${CMAKE_SOURCE_DIR}/platform/shell/plugins/dialog_plugin.cpp)
set_target_properties(quillmere_window PROPERTIES
  OUTPUT_NAME quillmere-window
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_link_options(quillmere_window PRIVATE
  -Wl,--no-undefined -Wl,--as-needed -Wl,--exclude-libs,ALL)
target_link_libraries(quillmere_window PRIVATE qm_shell qm_platform PkgConfig::GTK PkgConfig::WEBKIT)
qm_unity(quillmere_window)
