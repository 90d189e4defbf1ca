# The image module: libquillmere-image.so beside the program, the only binary that links
# libvips. The program opens it with dlopen the first time an image is scaled (see
# agent-core/documents/images/image_module.h), so a program that fits no image never maps
# libvips and the fifty libraries behind it. It links nothing of ours. Everything but its entry
# is hidden, and --as-needed keeps its list of needed libraries to what it calls.
file(GLOB qm_image_module_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/agent-core/documents/images/module/*.cpp)
add_library(quillmere_image MODULE ${qm_image_module_sources})
set_target_properties(quillmere_image PROPERTIES
  OUTPUT_NAME quillmere-image
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(quillmere_image PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(quillmere_image PRIVATE -Wl,--no-undefined -Wl,--as-needed)
target_link_libraries(quillmere_image PRIVATE PkgConfig::VIPS)
qm_unity(quillmere_image)
# Whatever links the agent core may fit an image (the program, and the test programs beside
# it), so the module is built before any of them.
add_dependencies(qm_agent_core quillmere_image)
