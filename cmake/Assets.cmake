# What the program carries of its own artwork and front end, made at build time:
#
#   the window icon     tools/embed_assets/window_icon.cpp draws it from the brand mark into
#                       generated/window_icon.cpp, compiled into vestrilo_app (every build,
#                       since the application's configuration holds it);
#   the front end       tools/embed_assets/embed_assets.cpp turns ui/dist into
#                       generated/embedded_assets.cpp, the static library vestrilo_assets
#                       (vestrilo/app/embedded_assets.hpp), rebuilt whenever the front end is.
#
# The sanitizer builds build no front end (cmake/Ui.cmake), so they have no vestrilo_assets;
# the launcher binary and the end-to-end tests, which link it, are not part of them either.

set(_vl_generated ${CMAKE_BINARY_DIR}/generated)
set(_vl_tools ${CMAKE_SOURCE_DIR}/tools/embed_assets)

# ---- The window icon ----------------------------------------------------------------------

pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
set(_vl_brand_mark ${CMAKE_SOURCE_DIR}/ui/src/assets/static/brand/favicon.svg)
set(_vl_icon_source ${_vl_generated}/window_icon.cpp)
add_executable(vestrilo_window_icon ${_vl_tools}/window_icon.cpp ${_vl_tools}/file_io.cpp)
target_link_libraries(vestrilo_window_icon PRIVATE vestrilo_base PkgConfig::WEBP vestrilo_warnings)
add_custom_command(
  OUTPUT ${_vl_icon_source}
  COMMAND vestrilo_window_icon ${_vl_brand_mark} ${_vl_icon_source}
  DEPENDS vestrilo_window_icon ${_vl_brand_mark}
  COMMENT "Making the window icon from ui/src/assets/static/brand/favicon.svg"
  VERBATIM)
add_custom_target(vestrilo_window_icon_source DEPENDS ${_vl_icon_source})
target_sources(vestrilo_app PRIVATE ${_vl_icon_source})
add_dependencies(vestrilo_app vestrilo_window_icon_source)
# The identifier and the update key are build settings, compiled into core's generated header.
target_include_directories(vestrilo_app PRIVATE ${PROJECT_BINARY_DIR}/core/generated)

# ---- Tests that need targets made later -----------------------------------------------------

function(_vestrilo_assets_tests)
  if(TARGET app_embedded_assets_itest AND TARGET vestrilo_assets)
    target_link_libraries(app_embedded_assets_itest PRIVATE vestrilo_assets)
    target_compile_definitions(app_embedded_assets_itest PRIVATE
      VESTRILO_EMBEDDED_ASSETS=1 VESTRILO_UI_DIST="${CMAKE_SOURCE_DIR}/ui/dist")
  endif()
  if(BUILD_TESTING AND TARGET vestrilo_embed_assets)
    add_test(NAME tools_embed_assets
      COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:vestrilo_embed_assets>
              -DWORK=${CMAKE_BINARY_DIR}/tools/embed_assets -P ${CMAKE_SOURCE_DIR}/tools/embed_assets/check_embed_assets.cmake)
    set_tests_properties(tools_embed_assets PROPERTIES LABELS integration TIMEOUT 300)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _vestrilo_assets_tests)

# ---- The front end --------------------------------------------------------------------------

if(VESTRILO_SANITIZE)
  return()
endif()

set(_vl_dist ${CMAKE_SOURCE_DIR}/ui/dist)
if(TARGET vestrilo_ui)
  # Its stamp is touched after every front-end build.
  set(_vl_dist_inputs ${CMAKE_BINARY_DIR}/ui/dist.stamp vestrilo_ui)
elseif(EXISTS ${_vl_dist}/index.html)
  # No npm here, but a front end built before: embed it as it is.
  file(GLOB_RECURSE _vl_dist_inputs CONFIGURE_DEPENDS ${_vl_dist}/*)
else()
  message(WARNING "ui/dist does not exist and cannot be built: vestrilo_assets (the front end "
    "inside the launcher) will not be built; run scripts/setup")
  return()
endif()

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(vestrilo_embed_assets
  ${_vl_tools}/embed_assets.cpp ${_vl_tools}/html_scripts.cpp ${_vl_tools}/file_io.cpp)
target_link_libraries(vestrilo_embed_assets
  PRIVATE vestrilo_shell_core vestrilo_base PkgConfig::BROTLIENC vestrilo_warnings)

set(_vl_assets_source ${_vl_generated}/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${_vl_assets_source}
  COMMAND vestrilo_embed_assets ${_vl_dist} ${_vl_assets_source}
  DEPENDS vestrilo_embed_assets ${_vl_dist_inputs}
  COMMENT "Embedding the front end of ui/dist"
  VERBATIM)
add_library(vestrilo_assets STATIC ${_vl_assets_source})
target_include_directories(vestrilo_assets PUBLIC ${CMAKE_SOURCE_DIR}/app/include)
target_link_libraries(vestrilo_assets PUBLIC vestrilo_shell_core PRIVATE vestrilo_warnings)
