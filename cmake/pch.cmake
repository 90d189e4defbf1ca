# Precompiled headers: the standard library, nlohmann/json and fmt (and GoogleTest for the test
# programs) are parsed once per build folder instead of once per source file. Three headers are
# built: one for the libraries (position-independent code), one for the benchmarks and one for
# the test programs, each reused by every target of its kind, so their flags stay in step.
# QM_PCH=OFF builds without them (a missing #include then shows).
option(QM_PCH "Precompile the common headers" ON)

set(QM_PCH_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <deque> <expected>
  <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream>
  <stdexcept> <string> <string_view> <unordered_map> <utility> <variant> <vector>
  <nlohmann/json.hpp> <fmt/core.h>)

if(QM_PCH)
  # GCC 12 loses the system-header status of std::string's internals that come from a
  # precompiled header and then reports its known false positives on them (inlined memcpy
  # "out of bounds", "overflows the destination", "reading N bytes from a region of size 16").
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-array-bounds>
                        $<$<COMPILE_LANGUAGE:CXX>:-Wno-stringop-overflow>
                        $<$<COMPILE_LANGUAGE:CXX>:-Wno-stringop-overread>
                        $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
  endif()
  set(_qm_pch_anchor ${CMAKE_BINARY_DIR}/pch_anchor.cpp)
  if(NOT EXISTS ${_qm_pch_anchor})
    file(WRITE ${_qm_pch_anchor} "int main() { return 0; }\n")
  endif()
  # Owners of the two headers; the flags that matter to a header (defines of fmt, PIC or PIE,
  # sanitizers) must match those of the targets that reuse it.
  add_library(qm_pch_lib STATIC ${_qm_pch_anchor})
  target_link_libraries(qm_pch_lib PRIVATE nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
  target_precompile_headers(qm_pch_lib PRIVATE ${QM_PCH_HEADERS})
  # Benchmarks: optimised like the code they measure.
  add_executable(qm_pch_exe ${_qm_pch_anchor})
  set_target_properties(qm_pch_exe PROPERTIES EXCLUDE_FROM_ALL ON)
  target_link_libraries(qm_pch_exe PRIVATE nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
  target_precompile_headers(qm_pch_exe PRIVATE ${QM_PCH_HEADERS})
  # Built with the benchmarks' debug level: a header is only reused by compiles with the same
  # kind of debug information.
  target_compile_options(qm_pch_exe PRIVATE ${QM_TEST_DEBUG_FLAGS})
  # Test programs: compiled as test code (see QM_TEST_CODE_FLAGS), with GoogleTest.
  add_executable(qm_pch_test ${_qm_pch_anchor})
  set_target_properties(qm_pch_test PROPERTIES EXCLUDE_FROM_ALL ON QM_TEST_CODE ON)
  target_link_libraries(qm_pch_test PRIVATE nlohmann_json::nlohmann_json fmt::fmt Threads::Threads
                        GTest::gtest GTest::gmock)
  target_precompile_headers(qm_pch_test PRIVATE ${QM_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
  target_compile_options(qm_pch_test PRIVATE ${QM_TEST_CODE_FLAGS})
endif()

# qm_use_pch(<target> lib|exe|test): the target's C++ sources reuse the precompiled header of its
# kind (C sources compile as they are).
function(qm_use_pch target kind)
  if(QM_PCH)
    target_precompile_headers(${target} REUSE_FROM qm_pch_${kind})
    get_target_property(srcs ${target} SOURCES)
    list(FILTER srcs INCLUDE REGEX "\\.c$")
    if(srcs)
      set_source_files_properties(${srcs} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endif()
endfunction()
