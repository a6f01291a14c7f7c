# The web front end. `npm run build` in ui/ turns its sources into ui/dist,
# the fifteen files that the desktop shell embeds; this target runs it when
# a source of the front end has changed since the last build. The packages
# come from the committed lock file (scripts/setup runs `npm ci`; the rule
# below does it too when the lock file is newer than the installed tree).
#
# The sanitizer builds compile the same C++ again and have no use for a
# second front-end build, so they leave it out.

if(VESTRILO_SANITIZE)
  return()
endif()

find_program(VESTRILO_NPM npm)
if(NOT VESTRILO_NPM)
  message(WARNING "npm not found: the web front end (ui/dist) will not be built; run scripts/setup")
  return()
endif()

set(VESTRILO_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(VESTRILO_UI_DIST ${VESTRILO_UI_DIR}/dist)
set(_ui_installed ${VESTRILO_UI_DIR}/node_modules/.package-lock.json)
set(_ui_stamp ${CMAKE_BINARY_DIR}/ui/dist.stamp)
# Every build tree shares ui/node_modules and ui/dist, so two trees building at once would
# tear each other's install or output apart: both steps run under one lock, and the install
# is skipped when another tree has just done it.
find_program(VESTRILO_FLOCK flock REQUIRED)
set(_ui_lock ${VESTRILO_UI_DIR}/.build.lock)

file(GLOB_RECURSE _ui_sources CONFIGURE_DEPENDS ${VESTRILO_UI_DIR}/src/*)
# Tests are not part of the page.
list(FILTER _ui_sources EXCLUDE REGEX "\\.test\\.ts$")
file(GLOB _ui_configs CONFIGURE_DEPENDS ${VESTRILO_UI_DIR}/tsconfig*.json)
list(APPEND _ui_sources ${VESTRILO_UI_DIR}/index.html ${VESTRILO_UI_DIR}/vite.config.ts ${_ui_configs})

add_custom_command(
  OUTPUT ${_ui_installed}
  COMMAND ${VESTRILO_FLOCK} ${_ui_lock} sh -c
    "test node_modules/.package-lock.json -nt package-lock.json || \"$0\" ci --no-audit --no-fund --loglevel=error"
    ${VESTRILO_NPM}
  COMMAND ${CMAKE_COMMAND} -E touch ${_ui_installed}
  DEPENDS ${VESTRILO_UI_DIR}/package.json ${VESTRILO_UI_DIR}/package-lock.json
  WORKING_DIRECTORY ${VESTRILO_UI_DIR}
  COMMENT "Installing the front end's packages from ui/package-lock.json"
  VERBATIM)

# The page's content-network root is the native one (core/CMakeLists.txt, or the development
# store's): Vite writes VITE_VESTRILO_CDN_BASE into the bundle. The file, rewritten only when
# the setting changes, makes the front end build again when it does.
set(_ui_cdn_setting ${CMAKE_BINARY_DIR}/ui/cdn_base.txt)
file(CONFIGURE OUTPUT ${_ui_cdn_setting} CONTENT "${VESTRILO_CDN_BASE}\n")

add_custom_command(
  OUTPUT ${_ui_stamp}
  BYPRODUCTS ${VESTRILO_UI_DIST}/index.html
  COMMAND ${VESTRILO_FLOCK} ${_ui_lock} ${CMAKE_COMMAND} -E env
    VITE_VESTRILO_CDN_BASE=${VESTRILO_CDN_BASE}
    ${VESTRILO_NPM} run --silent build -- --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${_ui_stamp}
  DEPENDS ${_ui_sources} ${_ui_installed} ${_ui_cdn_setting}
  WORKING_DIRECTORY ${VESTRILO_UI_DIR}
  COMMENT "Building the web front end into ui/dist"
  VERBATIM)

add_custom_target(vestrilo_ui ALL DEPENDS ${_ui_stamp})
