# The built page (frontend/dist) is embedded in the program: a small host tool compresses
# every file with brotli into a generated C++ table, which becomes one more source of
# zentrova_core. Until the page has been built, a placeholder page is embedded instead.
#
# The tool runs on every build (the page's file names change with each of its builds, so
# they cannot be listed here). It returns at once when nothing changed and rewrites the
# generated source only when its text differs, so the table is recompiled only when the page
# is rebuilt.

add_executable(zentrova_asset_embedder ${CMAKE_SOURCE_DIR}/tools/asset_embedder/main.cpp)
target_compile_options(zentrova_asset_embedder PRIVATE ${ZENTROVA_WARNINGS})
target_link_libraries(zentrova_asset_embedder PRIVATE PkgConfig::BROTLI)

set(ZENTROVA_ASSET_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
set(ZENTROVA_ASSET_STAMP ${CMAKE_BINARY_DIR}/generated/embedded_assets.stamp)

add_custom_target(zentrova_embedded_assets
  COMMAND zentrova_asset_embedder
    --source ${CMAKE_SOURCE_DIR}/frontend/dist
    --fallback ${CMAKE_SOURCE_DIR}/tools/asset_embedder/placeholder
    --output ${ZENTROVA_ASSET_SOURCE}
    --stamp ${ZENTROVA_ASSET_STAMP}
  BYPRODUCTS ${ZENTROVA_ASSET_SOURCE} ${ZENTROVA_ASSET_STAMP}
  COMMENT "Embedding the page's files"
  VERBATIM)

# zentrova_core is defined after this file is included.
cmake_language(DEFER CALL add_dependencies zentrova_core zentrova_embedded_assets)
