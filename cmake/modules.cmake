# Unity builds: each library, test program and benchmark compiles its C++ sources in batches
# of 16 per translation unit, so the heavy common headers (JSON, fmt, GoogleTest, the standard
# library) are parsed and their templates instantiated once per batch instead of once per file.
# QM_UNITY=OFF compiles every source alone (a file that only builds thanks to a neighbour's
# #include then shows).
option(QM_UNITY "Compile C++ sources in batches (unity build)" ON)
set(QM_UNITY_BATCH_SIZE 16)
# Sources that must compile alone: regexes matched against the full path. Keep this short;
# a name clash between two files of one target is better fixed in the source.
set(QM_UNITY_SEPARATE
  # The program's stand-ins for what the window module defines (they open the module and call
  # into it). The module links libqm_shell.a and relies on the linker leaving this object out;
  # batched with sources the module needs, it would be pulled in and define everything twice.
  "/platform/shell/window_loader\\.cpp$"
  # Calls into the module the same way (the hidden fetch windows).
  "/platform/shell/wvf_window\\.cpp$"
  # Hands dialog and window commands to the stand-ins above.
  "/platform/shell/plugins/plugins\\.cpp$"
  # The window tests, built in the plain folder only: in a batch, their absence from the
  # sanitizer folders would change their neighbours' batch there, and the compiler cache could
  # no longer hand those folders the plain build's objects of the test code.
  "/tests/[^/]+/window[^/]*_test\\.cpp$"
)

# qm_unity(<target>): turn on the unity build for a target's C++ sources.
function(qm_unity target)
  if(NOT QM_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                        UNITY_BUILD_BATCH_SIZE ${QM_UNITY_BATCH_SIZE})
  get_target_property(srcs ${target} SOURCES)
  foreach(src ${srcs})
    set(alone OFF)
    # C sources (generated parsers and the like) keep their own translation unit.
    if(src MATCHES "\\.c$")
      set(alone ON)
    endif()
    # Generated sources (embedded data) change with the build's inputs, not with the code
    # beside them; batched, each change would recompile their neighbours too.
    get_source_file_property(generated ${src} GENERATED)
    if(generated)
      set(alone ON)
    endif()
    foreach(re ${QM_UNITY_SEPARATE})
      if(src MATCHES "${re}")
        set(alone ON)
      endif()
    endforeach()
    if(alone)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  # GCC 12 reports two false positives only when sources share a translation unit: a class
  # declared in a header whose member has a type from one file's anonymous namespace is then
  # "in an anonymous namespace" too (-Wsubobject-linkage, meaningless inside one program), and
  # the bigger inlining context trips its known -Wmaybe-uninitialized noise on std::optional
  # and std::variant.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>
                           $<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
  endif()
endfunction()

# qm_module(<name> DIRS <dir>... [EXCLUDE <regex>] [DEPS <module>...] [LIBS <target>...])
# Builds static library qm_<name> from every .cpp/.c under the given folders. Include paths
# are rooted at the repository, so code includes "platform/json/strict.h", "src/db/sqlite/db.h".
set(QM_MODULES "" CACHE INTERNAL "")
function(qm_module name)
  cmake_parse_arguments(M "" "EXCLUDE" "DIRS;DEPS;LIBS" ${ARGN})
  set(sources "")
  foreach(d ${M_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${d}/*.cpp ${CMAKE_SOURCE_DIR}/${d}/*.c)
    list(APPEND sources ${found})
  endforeach()
  if(M_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${M_EXCLUDE}")
  endif()
  if(NOT sources)
    set(stub ${CMAKE_BINARY_DIR}/module_stubs/${name}.cpp)
    file(WRITE ${stub} "// module ${name} has no sources yet\n")
    set(sources ${stub})
  endif()
  add_library(qm_${name} STATIC ${sources})
  qm_use_pch(qm_${name} lib)
  target_include_directories(qm_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  foreach(dep ${M_DEPS})
    target_link_libraries(qm_${name} PUBLIC qm_${dep})
  endforeach()
  if(M_LIBS)
    target_link_libraries(qm_${name} PUBLIC ${M_LIBS})
  endif()
  set(QM_MODULES ${QM_MODULES} ${name} CACHE INTERNAL "")
  # Per-module CMake additions (generated files, data steps) live beside the sources.
  foreach(d ${M_DIRS})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${d}/module.cmake)
      include(${CMAKE_SOURCE_DIR}/${d}/module.cmake)
    endif()
  endforeach()
  qm_unity(qm_${name})
endfunction()

# One GoogleTest executable per module folder under tests/, registered with CTest.
# tests/<module>/**/*.cpp builds test_<module>, linked against qm_<module>. Files named
# window*_test.cpp open a real window and are left out when QM_WINDOW_TESTS is off.
# The target test_programs builds every test executable (and what the tests run), nothing else.
# QM_TESTS_BY_PROGRAM registers each test program as one CTest test that runs all its tests in
# one process, instead of one CTest test (and one process) per test. The sanitizer builds use
# it: there a process start (the sanitizer's set-up, and the leak check at exit) costs a
# quarter of a CPU-second, about as much as the average test.
option(QM_TESTS_BY_PROGRAM "One CTest test per test program" OFF)
function(qm_tests)
  add_custom_target(test_programs)
  # tests/support: the helpers every suite shares (temporary folders, child processes, a local
  # HTTP server, environment guards, bounded waits), built once and linked into each program.
  file(GLOB support_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  add_library(qm_test_support STATIC ${support_srcs})
  qm_use_pch(qm_test_support lib)
  target_include_directories(qm_test_support PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(qm_test_support PUBLIC qm_platform PkgConfig::HTTPLIB GTest::gtest)
  file(GLOB test_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/*)
  foreach(dir ${test_dirs})
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    get_filename_component(mod ${dir} NAME)
    if(mod STREQUAL "support")
      continue()
    endif()
    # A suite named otherwise than its library says which one it tests in suite.cmake
    # (set(suite_module <module>)).
    set(suite_module ${mod})
    if(EXISTS ${dir}/suite.cmake)
      include(${dir}/suite.cmake)
    endif()
    if(NOT TARGET qm_${suite_module} AND NOT mod STREQUAL "e2e")
      continue()
    endif()
    if(QM_TEST_SUITES AND NOT mod IN_LIST QM_TEST_SUITES)
      continue()
    endif()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT QM_WINDOW_TESTS)
      list(FILTER srcs EXCLUDE REGEX "/window[^/]*_test\\.cpp$")
    endif()
    if(NOT srcs)
      continue()
    endif()
    add_executable(test_${mod} ${srcs})
    add_dependencies(test_programs test_${mod})
    set_target_properties(test_${mod} PROPERTIES QM_TEST_CODE ON)
    qm_use_pch(test_${mod} test)
    target_compile_options(test_${mod} PRIVATE ${QM_TEST_CODE_FLAGS})
    if(mod STREQUAL "e2e")
      target_link_libraries(test_${mod} PRIVATE qm_app)
      add_dependencies(test_${mod} quillmere)
    else()
      target_link_libraries(test_${mod} PRIVATE qm_${suite_module})
    endif()
    target_link_libraries(test_${mod} PRIVATE qm_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(test_${mod} PRIVATE ${CMAKE_SOURCE_DIR})
    # No build-folder path is compiled in (tests/support/build_paths.h finds it at run time),
    # so a test program compiles the same in every build folder.
    target_compile_definitions(test_${mod} PRIVATE QM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    if(EXISTS ${dir}/tests.cmake)
      include(${dir}/tests.cmake)
    endif()
    qm_unity(test_${mod})
    if(QM_TESTS_BY_PROGRAM)
      add_test(NAME ${mod} COMMAND test_${mod})
      set_tests_properties(${mod} PROPERTIES TIMEOUT 1800 LABELS ${mod}
                           ENVIRONMENT "QM_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    else()
      gtest_discover_tests(test_${mod} DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 LABELS ${mod} ENVIRONMENT "QM_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    endif()
  endforeach()
endfunction()
