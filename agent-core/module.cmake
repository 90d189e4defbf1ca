# Command analysis parses bash with tree-sitter and the bash grammar.
include(${CMAKE_SOURCE_DIR}/cmake/tree_sitter_bash.cmake)
target_link_libraries(qm_agent_core PUBLIC qm_tree_sitter_bash)
# The PDF reader, a module opened on first use.
include(${CMAKE_SOURCE_DIR}/agent-core/documents/pdf/pdf_module.cmake)
# The image scaler over libvips, a module opened on first use.
include(${CMAKE_SOURCE_DIR}/agent-core/documents/images/image_module.cmake)
# The fonts of compact snapshots, embedded from Debian's font packages.
include(${CMAKE_SOURCE_DIR}/cmake/snapcompact_fonts.cmake)
