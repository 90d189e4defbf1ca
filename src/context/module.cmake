# Embedded interface: build the front end (when ui/ exists) and turn its output into a
# generated source of Brotli-compressed files and script hashes, compiled into qm_context.
set(qm_ui_dir ${CMAKE_SOURCE_DIR}/ui)
set(qm_assets_cpp ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)

add_executable(qm_asset_gen ${CMAKE_SOURCE_DIR}/tools/asset_gen.cc)
target_link_libraries(qm_asset_gen PRIVATE PkgConfig::BROTLI PkgConfig::SSL)

if(EXISTS ${qm_ui_dir}/package.json)
  # Each build folder gets its own output, so parallel build folders never share one dist.
  set(qm_ui_dist ${CMAKE_BINARY_DIR}/ui-dist)
  file(GLOB_RECURSE qm_ui_sources CONFIGURE_DEPENDS
       ${qm_ui_dir}/src/* ${qm_ui_dir}/public/*)
  file(GLOB qm_ui_top CONFIGURE_DEPENDS
       ${qm_ui_dir}/index.html ${qm_ui_dir}/package.json ${qm_ui_dir}/package-lock.json
       ${qm_ui_dir}/vite.config.* ${qm_ui_dir}/tsconfig*.json)
  # A folder may take the page another folder's build made (QM_UI_DIST_FROM=<its ui-dist>), as the
  # sanitizer builds of scripts/test take the plain build's. It is copied, not pointed at: the
  # program's tests read the page from their own build folder. That folder is built first; the
  # copy follows its page, not the sources.
  set(QM_UI_DIST_FROM "" CACHE PATH "A built page (another build folder's ui-dist) to copy instead of building it")
  if(QM_UI_DIST_FROM)
    add_custom_command(
      OUTPUT ${qm_ui_dist}/index.html
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${qm_ui_dist}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${QM_UI_DIST_FROM} ${qm_ui_dist}
      DEPENDS ${QM_UI_DIST_FROM}/index.html
      COMMENT "Copying the web interface from ${QM_UI_DIST_FROM}"
      VERBATIM)
  else()
    add_custom_command(
      OUTPUT ${qm_ui_dist}/index.html
      COMMAND npm run --silent build -- --outDir ${qm_ui_dist} --emptyOutDir
      WORKING_DIRECTORY ${qm_ui_dir}
      DEPENDS ${qm_ui_sources} ${qm_ui_top}
      COMMENT "Building the web interface"
      VERBATIM)
  endif()
  set(qm_dist ${qm_ui_dist})
  set(qm_dist_deps ${qm_ui_dist}/index.html)
else()
  # No front end yet: a tiny page keeps the build and the serving path working.
  set(qm_dist ${CMAKE_SOURCE_DIR}/src/context/placeholder-dist)
  file(GLOB_RECURSE qm_dist_deps CONFIGURE_DEPENDS ${qm_dist}/*)
endif()

add_custom_command(
  OUTPUT ${qm_assets_cpp}
  COMMAND qm_asset_gen ${qm_dist} ${qm_assets_cpp}
  DEPENDS qm_asset_gen ${qm_dist_deps}
  COMMENT "Embedding the web interface"
  VERBATIM)
target_sources(qm_${name} PRIVATE ${qm_assets_cpp})
