# The packed front end: the ui/ build runs first, then its dist/ files are compressed into a table
# compiled into tobrel_packed. Only the application (and its tests) need it.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

add_executable(pack_assets ${CMAKE_CURRENT_LIST_DIR}/pack_assets.cpp)
target_include_directories(pack_assets PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(pack_assets PRIVATE PkgConfig::BROTLI)

set(UI_DIR ${PROJECT_SOURCE_DIR}/ui)
file(GLOB_RECURSE UI_INPUTS CONFIGURE_DEPENDS ${UI_DIR}/src/* ${UI_DIR}/public/*)
list(APPEND UI_INPUTS ${UI_DIR}/index.html ${UI_DIR}/package.json ${UI_DIR}/package-lock.json
  ${UI_DIR}/vite.config.ts ${UI_DIR}/tsconfig.json)
set(UI_STAMP ${CMAKE_CURRENT_BINARY_DIR}/ui-build.stamp)
add_custom_command(OUTPUT ${UI_STAMP}
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/ui.sh build
  COMMAND ${CMAKE_COMMAND} -E touch ${UI_STAMP}
  DEPENDS ${UI_INPUTS}
  WORKING_DIRECTORY ${UI_DIR}
  COMMENT "Building the front end"
  USES_TERMINAL VERBATIM)

set(PACKED_CPP ${CMAKE_CURRENT_BINARY_DIR}/packed_table.cpp)
add_custom_command(OUTPUT ${PACKED_CPP}
  COMMAND pack_assets ${UI_DIR}/dist ${PACKED_CPP}
  DEPENDS pack_assets ${UI_STAMP}
  COMMENT "Packing the front end's files"
  VERBATIM)

tobrel_module(packed SOURCES ${CMAKE_CURRENT_LIST_DIR}/packed_files.cpp ${PACKED_CPP} DEPS PkgConfig::BROTLI)
