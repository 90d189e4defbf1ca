# The PDF reader module: libquillmere-pdf.so beside the program, the only binary that links
# poppler and qpdf. The program opens it with dlopen the first time a PDF is read (see
# agent-core/documents/pdf/pdf_module.h), so a start never loads poppler, qpdf and the libraries
# behind them. It links nothing of ours: the image encoder it needs comes from the program as a
# function pointer. Everything but its entry is hidden, and --as-needed keeps its list of needed
# libraries to what it calls.
file(GLOB qm_pdf_module_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/agent-core/documents/pdf/module/*.cpp)
add_library(quillmere_pdf MODULE ${qm_pdf_module_sources})
set_target_properties(quillmere_pdf PROPERTIES
  OUTPUT_NAME quillmere-pdf
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(quillmere_pdf PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(quillmere_pdf PRIVATE -Wl,--no-undefined -Wl,--as-needed)
target_link_libraries(quillmere_pdf PRIVATE PkgConfig::PDF PkgConfig::ICU fmt::fmt)
qm_unity(quillmere_pdf)
# Whatever links the agent core may read a PDF (the program, and the test programs beside it),
# so the module is built before any of them.
add_dependencies(qm_agent_core quillmere_pdf)
