# The URL reads are tested against a local server on 127.0.0.1.
target_link_libraries(test_read_tool PRIVATE PkgConfig::HTTPLIB)
# The program never loads poppler or qpdf at start: they are linked only into the PDF reader
# module, opened when a PDF is read. Building the suite builds the program it inspects.
add_dependencies(test_read_tool quillmere)
add_test(NAME PdfModule.ProgramDoesNotLinkPdfLibraries
         COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:quillmere> -DMODULE=$<TARGET_FILE:quillmere_pdf>
                 -DLIBRARIES=libpoppler,libqpdf -P ${CMAKE_SOURCE_DIR}/tests/read_tool/check_module_links.cmake)
# libvips likewise lives in the image module only, with the libraries that only it brings.
add_test(NAME ImageModule.ProgramDoesNotLinkLibvips
         COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:quillmere> -DMODULE=$<TARGET_FILE:quillmere_image>
                 -DLIBRARIES=libvips,librsvg-2,libOpenEXR,libhdf5_serial,libfftw3,libpixman-1,libgomp
                 -P ${CMAKE_SOURCE_DIR}/tests/read_tool/check_module_links.cmake)
set_tests_properties(PdfModule.ProgramDoesNotLinkPdfLibraries ImageModule.ProgramDoesNotLinkLibvips
                     PROPERTIES LABELS read_tool)
# The fitting tests make their GIF and CMYK sources with libvips itself.
target_link_libraries(test_read_tool PRIVATE PkgConfig::VIPS)
