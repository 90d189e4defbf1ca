# Fails when a lower layer includes a higher one. Run as
#   cmake -DROOT=<tree> -P cmake/check_layering.cmake
#
# The layers, lowest first, are declared below with layer(<rank> <folder>...). A file may include
# its own layer and any layer of a lower rank; layers of one rank are siblings and include nothing
# of each other. The folders named in one layer() call form one layer (they may include each
# other). A folder belongs to the longest declared folder that holds it.
#
# Every code folder under src/ must have a place: a file in an undeclared folder, or an include
# naming a src/ path outside every declared folder, fails the check rather than going unchecked.
# A relative include that climbs out of its folder ("../") is refused too, since it could reach
# anywhere.
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

set(declared_folders "")
set(layer_count 0)
# Declares one layer: the folders (or single files) it is made of, at the given rank.
set(top_rank 0)
macro(layer rank)
  math(EXPR layer_count "${layer_count} + 1")
  if(${rank} GREATER top_rank)
    set(top_rank ${rank})
  endif()
  foreach(folder ${ARGN})
    list(APPEND declared_folders ${folder})
    set("rank_of_${folder}" ${rank})
    set("layer_of_${folder}" ${layer_count})
  endforeach()
endmacro()

layer(0 platform)
layer(1 agent-core)
layer(2 src/services)
# The access core and the schema it migrates are one layer.
layer(3 src/db/sqlite src/db/schema)
layer(3 src/context)
layer(4 src/db/catalog)
layer(4 src/db/conversations)
layer(5 src/db/seed)
# Subsystems the agent runtime's tools build on; a search may fetch pages.
layer(5 src/web_fetch)
layer(5 src/skills)
layer(6 src/web_search)
layer(7 src/llm)
# Subsystems whose managers the application state holds.
layer(8 src/mcp)
layer(9 src/state)
# The chat domain: a turn's preparation, the turn itself, the title and compaction.
layer(10 src/chat)
# Sync works on the application state's engine slot and handle. Its lowest part is what every
# holder of the open engine reads: the slot's lock and the container's snapshot artifact. The
# blob sync stands on that, and the pass, which runs the blob sync, on both.
layer(10 src/sync_slot)
layer(11 src/blob_sync)
layer(12 src/sync)
layer(13 src/commands)
# The scheduler and the exit pass run the sync pass.
layer(13 src/sync_scheduler)
layer(14 src/router)
layer(15 src/app)
layer(16 src/main.cpp)

# Sets <out> to the declared folder holding <path> (longest match), or to "" when none does.
# Answers are remembered per path, since the same headers are included again and again.
function(owner_of path out)
  if(DEFINED "owner_cache_${path}")
    set(${out} "${owner_cache_${path}}" PARENT_SCOPE)
    return()
  endif()
  set(best "")
  string(LENGTH "" best_length)
  foreach(folder ${declared_folders})
    string(LENGTH "${folder}" length)
    string(FIND "${path}/" "${folder}/" at)
    if(at EQUAL 0 AND length GREATER best_length)
      set(best ${folder})
      set(best_length ${length})
    endif()
  endforeach()
  set("owner_cache_${path}" "${best}" PARENT_SCOPE)
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(violations "")
set(unplaced "")
set(code_globs *.h *.hpp *.cpp *.cc *.c *.inc)
set(checked_files "")
foreach(top platform agent-core src)
  foreach(glob ${code_globs})
    file(GLOB_RECURSE found LIST_DIRECTORIES false "${ROOT}/${top}/${glob}")
    list(APPEND checked_files ${found})
  endforeach()
endforeach()
list(SORT checked_files)

# Files are reported in layer order (lowest first), then by path.
set(reports_by_rank "")
foreach(f ${checked_files})
  file(RELATIVE_PATH rel ${ROOT} ${f})
  owner_of("${rel}" own)
  if(own STREQUAL "")
    get_filename_component(dir "${rel}" DIRECTORY)
    list(APPEND unplaced "${dir}/")
    continue()
  endif()
  set(own_rank ${rank_of_${own}})
  set(own_layer ${layer_of_${own}})
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" path "${line}")
    set(why "")
    if(path MATCHES "(^|/)\\.\\./")
      set(why "climbs out of its folder")
    elseif(path MATCHES "^(platform|agent-core|src)/")
      owner_of("${path}" target)
      if(target STREQUAL "")
        set(why "names a folder with no place in the layer order")
      elseif(NOT layer_of_${target} EQUAL own_layer AND NOT rank_of_${target} LESS own_rank)
        set(why "${own} may not include ${target}")
      endif()
    endif()
    if(why)
      list(APPEND "reports_${own_rank}" "${rel}: #include \"${path}\" (${why})")
    endif()
  endforeach()
endforeach()

foreach(rank RANGE 0 ${top_rank})
  if(DEFINED "reports_${rank}")
    list(APPEND violations ${reports_${rank}})
  endif()
endforeach()

if(violations OR unplaced)
  set(text "")
  if(violations)
    list(JOIN violations "\n  " joined)
    string(APPEND text "includes that break the layer order:\n  ${joined}\n")
  endif()
  if(unplaced)
    list(REMOVE_DUPLICATES unplaced)
    list(JOIN unplaced "\n  " joined)
    string(APPEND text "folders with no place in the layer order (declare each with layer() in "
                       "cmake/check_layering.cmake):\n  ${joined}\n")
  endif()
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "layering: every file of platform/, agent-core/ and src/ includes only its own "
               "layer and the layers below it")
