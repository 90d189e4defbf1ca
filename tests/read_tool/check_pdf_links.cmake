# Checks that the program does not load the PDF libraries at start: neither it nor anything it
# needs, directly or through other libraries, needs poppler or qpdf, while the PDF reader module
# does (so the check sees them where they are).
#   cmake -DPROGRAM=<quillmere> -DMODULE=<libquillmere-pdf.so> -P check_pdf_links.cmake
set(pdf_libraries "libpoppler" "libqpdf")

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

function(pdf_libraries_in list out)
  set(found "")
  foreach(lib ${list})
    get_filename_component(name ${lib} NAME)
    foreach(pdf ${pdf_libraries})
      if(name MATCHES "^${pdf}[.-]")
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
pdf_libraries_in("${program_libs}" in_program)
if(in_program)
  message(FATAL_ERROR "${PROGRAM} loads PDF libraries at start: ${in_program}")
endif()

needed_closure(${MODULE} module_libs MODULES)
pdf_libraries_in("${module_libs}" in_module)
foreach(pdf ${pdf_libraries})
  if(NOT in_module MATCHES "${pdf}")
    message(FATAL_ERROR "${MODULE} does not link ${pdf} (found: ${in_module})")
  endif()
endforeach()
message(STATUS "${PROGRAM}: ${count} libraries, none of them PDF; the module links ${in_module}")
