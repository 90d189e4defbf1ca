# Fails when a lower layer includes a higher one. Run as
#   cmake -DROOT=<tree> -P cmake/check_layering.cmake
# Layers, lowest first: platform/ (includes nothing of agent-core/ or src/), agent-core/
# (includes nothing of src/), src/. Inside the database layer the conversation store
# (src/db/conversations/) includes nothing of the catalogue stores (src/db/catalog/). A relative
# include that climbs out of its folder ("../") is refused in the checked folders too, since it
# could reach anywhere.
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

set(violations "")
function(check_layer layer forbidden_regex)
  file(GLOB_RECURSE files LIST_DIRECTORIES false
       ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.hpp ${ROOT}/${layer}/*.cpp ${ROOT}/${layer}/*.cc
       ${ROOT}/${layer}/*.c ${ROOT}/${layer}/*.inc)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" path "${line}")
      if(path MATCHES "${forbidden_regex}" OR path MATCHES "(^|/)\\.\\./")
        file(RELATIVE_PATH rel ${ROOT} ${f})
        list(APPEND violations "${rel}: #include \"${path}\"")
      endif()
    endforeach()
  endforeach()
  set(violations ${violations} PARENT_SCOPE)
endfunction()

check_layer(platform "^(src|agent-core)/")
check_layer(agent-core "^src/")
check_layer(src/db/conversations "^src/db/catalog/")

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "a lower layer includes a higher one:\n  ${text}")
endif()
message(STATUS "layering: platform/ and agent-core/ include nothing above them, "
               "src/db/conversations/ nothing of src/db/catalog/")
