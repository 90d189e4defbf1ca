# The bash grammar: the tree-sitter runtime from Debian (libtree-sitter-dev) and the grammar's
# generated parser, installed by scripts/bootstrap into tools/tree-sitter-bash, compiled here
# as a small C library. The generated parser must carry the runtime's ABI version.
pkg_check_modules(TREE_SITTER REQUIRED IMPORTED_TARGET tree-sitter)
set(QM_TS_BASH_SRC ${CMAKE_SOURCE_DIR}/tools/tree-sitter-bash/node_modules/tree-sitter-bash/src)
if(NOT EXISTS ${QM_TS_BASH_SRC}/parser.c)
  message(FATAL_ERROR "The bash grammar is missing (${QM_TS_BASH_SRC}); run scripts/bootstrap")
endif()
add_library(qm_tree_sitter_bash STATIC ${QM_TS_BASH_SRC}/parser.c ${QM_TS_BASH_SRC}/scanner.c)
target_include_directories(qm_tree_sitter_bash PRIVATE ${QM_TS_BASH_SRC})
set_target_properties(qm_tree_sitter_bash PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
# Generated code: its warnings are not ours to fix.
target_compile_options(qm_tree_sitter_bash PRIVATE -w)
target_link_libraries(qm_tree_sitter_bash PUBLIC PkgConfig::TREE_SITTER)
