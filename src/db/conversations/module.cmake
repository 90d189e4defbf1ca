# Chinese segmentation data: the word list and HMM tables of Debian's python3-jieba package
# are converted at build time into one binary blob that is embedded in qm_store_conv.
# Nothing of that package is needed at run time.
set(_qm_jieba_hints /usr/lib/python3/dist-packages/jieba /usr/share/python3/dist-packages/jieba)
find_file(QM_JIEBA_DICT dict.txt HINTS ${_qm_jieba_hints} NO_DEFAULT_PATH REQUIRED)
get_filename_component(_qm_jieba_dir ${QM_JIEBA_DICT} DIRECTORY)
foreach(_t start trans emit)
  if(NOT EXISTS ${_qm_jieba_dir}/finalseg/prob_${_t}.py)
    message(FATAL_ERROR "segmentation table ${_qm_jieba_dir}/finalseg/prob_${_t}.py is missing")
  endif()
endforeach()

add_executable(qm_make_segment_data ${CMAKE_SOURCE_DIR}/tools/make_segment_data.cc)
target_include_directories(qm_make_segment_data PRIVATE ${CMAKE_SOURCE_DIR})

set(_qm_seg_bin ${CMAKE_BINARY_DIR}/generated/segment_data.bin)
set(_qm_seg_cpp ${CMAKE_BINARY_DIR}/generated/segment_data_embed.cpp)
add_custom_command(
  OUTPUT ${_qm_seg_bin} ${_qm_seg_cpp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND qm_make_segment_data ${QM_JIEBA_DICT}
          ${_qm_jieba_dir}/finalseg/prob_start.py ${_qm_jieba_dir}/finalseg/prob_trans.py
          ${_qm_jieba_dir}/finalseg/prob_emit.py ${_qm_seg_bin} ${_qm_seg_cpp}
  DEPENDS qm_make_segment_data ${QM_JIEBA_DICT} ${_qm_jieba_dir}/finalseg/prob_start.py
          ${_qm_jieba_dir}/finalseg/prob_trans.py ${_qm_jieba_dir}/finalseg/prob_emit.py
  COMMENT "Converting the Chinese segmentation data"
  VERBATIM)
target_sources(qm_${name} PRIVATE ${_qm_seg_cpp})
set_source_files_properties(${_qm_seg_cpp} PROPERTIES GENERATED TRUE OBJECT_DEPENDS ${_qm_seg_bin})
