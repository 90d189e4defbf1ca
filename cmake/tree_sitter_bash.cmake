# The bash grammar: the tree-sitter runtime from Debian (libtree-sitter-dev) and the grammar's
# generated parser, installed by scripts/bootstrap into tools/tree-sitter-bash, compiled here
# as a small C library. The generated parser must carry the runtime's ABI version.
pkg_check_modules(TREE_SITTER REQUIRED IMPORTED_TARGET tree-sitter)
set(QM_TS_BASH_SRC ${CMAKE_SOURCE_DIR}/tools/tree-sitter-bash/node_modules/tree-sitter-bash/src)
if(NOT EXISTS ${QM_TS_BASH_SRC}/parser.c)
  message(FATAL_ERROR "The bash grammar is missing (${QM_TS_BASH_SRC}); run scripts/bootstrap")
endif()
# The runtime accepts grammars from its minimum compatible ABI up to its own; a grammar of
# another ABI would be refused at run time, leaving every command unanalysed.
find_file(QM_TS_API_H tree_sitter/api.h HINTS ${TREE_SITTER_INCLUDE_DIRS} REQUIRED)
file(STRINGS ${QM_TS_API_H} ts_api_lines REGEX "#define TREE_SITTER_(MIN_COMPATIBLE_)?LANGUAGE_VERSION ")
string(REGEX MATCH "TREE_SITTER_LANGUAGE_VERSION ([0-9]+)" _ "${ts_api_lines}")
set(ts_runtime_abi ${CMAKE_MATCH_1})
string(REGEX MATCH "TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION ([0-9]+)" _ "${ts_api_lines}")
set(ts_runtime_min_abi ${CMAKE_MATCH_1})
file(STRINGS ${QM_TS_BASH_SRC}/parser.c ts_parser_lines REGEX "#define LANGUAGE_VERSION ")
string(REGEX MATCH "LANGUAGE_VERSION ([0-9]+)" _ "${ts_parser_lines}")
set(ts_grammar_abi ${CMAKE_MATCH_1})
if(NOT ts_grammar_abi OR ts_grammar_abi GREATER ts_runtime_abi OR ts_grammar_abi LESS ts_runtime_min_abi)
  message(FATAL_ERROR "The bash grammar's ABI (${ts_grammar_abi}) does not fit the tree-sitter runtime "
                      "(${ts_runtime_min_abi} to ${ts_runtime_abi}); pin another tree-sitter-bash version "
                      "in tools/tree-sitter-bash/package.json")
endif()
add_library(qm_tree_sitter_bash STATIC ${QM_TS_BASH_SRC}/parser.c ${QM_TS_BASH_SRC}/scanner.c)
target_include_directories(qm_tree_sitter_bash PRIVATE ${QM_TS_BASH_SRC})
set_target_properties(qm_tree_sitter_bash PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
# Generated code: its warnings are not ours to fix.
target_compile_options(qm_tree_sitter_bash PRIVATE -w)
target_link_libraries(qm_tree_sitter_bash PUBLIC PkgConfig::TREE_SITTER)
