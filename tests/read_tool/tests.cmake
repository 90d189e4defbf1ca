# The URL reads are tested against a local server on 127.0.0.1.
target_link_libraries(test_read_tool PRIVATE PkgConfig::HTTPLIB)
# The program never loads poppler or qpdf at start: they are linked only into the PDF reader
# module, opened when a PDF is read. Building the suite builds the program it inspects.
add_dependencies(test_read_tool quillmere)
add_test(NAME PdfModule.ProgramDoesNotLinkPdfLibraries
         COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:quillmere> -DMODULE=$<TARGET_FILE:quillmere_pdf>
                 -P ${CMAKE_SOURCE_DIR}/tests/read_tool/check_pdf_links.cmake)
set_tests_properties(PdfModule.ProgramDoesNotLinkPdfLibraries PROPERTIES LABELS read_tool)
