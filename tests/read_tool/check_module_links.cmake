# Checks that the program does not load a module's libraries at start: neither it nor anything
# it needs, directly or through other libraries, needs any of LIBRARIES (comma-separated name
# prefixes), while the module does (so the check sees them where they are).
#   cmake -DPROGRAM=<quillmere> -DMODULE=<libquillmere-pdf.so> -DLIBRARIES=libpoppler,libqpdf
#         -P check_module_links.cmake
string(REPLACE "," ";" module_libraries "${LIBRARIES}")
if(NOT module_libraries)
  message(FATAL_ERROR "no LIBRARIES to look for")
endif()

# Every shared object `file` loads, by resolved path.
function(needed_closure file out)
  file(GET_RUNTIME_DEPENDENCIES
       RESOLVED_DEPENDENCIES_VAR resolved
       UNRESOLVED_DEPENDENCIES_VAR unresolved
       ${ARGN} ${file})
  if(unresolved)
    message(FATAL_ERROR "${file}: unresolved libraries: ${unresolved}")
  endif()
  set(${out} ${resolved} PARENT_SCOPE)
endfunction()

function(module_libraries_in list out)
  set(found "")
  foreach(lib ${list})
    get_filename_component(name ${lib} NAME)
    foreach(lib_name ${module_libraries})
      if(name MATCHES "^${lib_name}[.-]")
        list(APPEND found ${name})
      endif()
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

needed_closure(${PROGRAM} program_libs EXECUTABLES)
list(LENGTH program_libs count)
if(count LESS 5)
  message(FATAL_ERROR "${PROGRAM}: only ${count} libraries found; the check cannot see its libraries")
endif()
module_libraries_in("${program_libs}" in_program)
if(in_program)
  message(FATAL_ERROR "${PROGRAM} loads ${MODULE}'s libraries at start: ${in_program}")
endif()

needed_closure(${MODULE} module_libs MODULES)
module_libraries_in("${module_libs}" in_module)
foreach(lib_name ${module_libraries})
  if(NOT in_module MATCHES "${lib_name}")
    message(FATAL_ERROR "${MODULE} does not link ${lib_name} (found: ${in_module})")
  endif()
endforeach()
message(STATUS "${PROGRAM}: ${count} libraries, none of the module's; the module links ${in_module}")
