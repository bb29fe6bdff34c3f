# The pages in ui/ are built with npm and Vite at build time (never at configure time) and embedded
# in the app as compressed tables. npm's packages and Vite's output stay in the build folder, so
# several build folders never share them; each step reruns only when its inputs change.

find_program(VELKOR_NPM npm REQUIRED)
find_program(VELKOR_NODE node REQUIRED)

set(ui_source ${CMAKE_SOURCE_DIR}/ui)
set(ui_build ${CMAKE_BINARY_DIR}/ui)
set(ui_deps ${ui_build}/deps)
file(MAKE_DIRECTORY ${ui_deps})

file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS ${ui_source}/src/* ${ui_source}/public/* ${ui_source}/licenses/*)
file(GLOB ui_pages CONFIGURE_DEPENDS ${ui_source}/*.html)
file(GLOB ui_data CONFIGURE_DEPENDS ${ui_source}/data/*.json)
list(APPEND ui_inputs ${ui_pages} ${ui_data} ${ui_source}/vite.config.mjs ${ui_source}/tsconfig.json)

add_custom_command(
  OUTPUT ${ui_build}/deps.stamp
  COMMAND ${CMAKE_COMMAND} -E copy ${ui_source}/package.json ${ui_source}/package-lock.json ${ui_deps}
  COMMAND ${VELKOR_NPM} ci --prefer-offline --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${ui_build}/deps.stamp
  WORKING_DIRECTORY ${ui_deps}
  DEPENDS ${ui_source}/package.json ${ui_source}/package-lock.json
  COMMENT "Installing the page build's npm packages"
  VERBATIM)

# The app's command table as JSON, read from its source while building: the page build checks the
# pages' commands against it.
set(command_table_source ${CMAKE_SOURCE_DIR}/src/shell/src/commands.cpp)
set(command_table_json ${ui_build}/command-table.json)
add_custom_command(
  OUTPUT ${command_table_json}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${command_table_source} -DOUTPUT=${command_table_json}
          -P ${CMAKE_SOURCE_DIR}/cmake/command_table.cmake
  DEPENDS ${command_table_source} ${CMAKE_SOURCE_DIR}/cmake/command_table.cmake
  COMMENT "Reading the app's command table for the page build"
  VERBATIM)

# The events the app raises in its pages and listens to there, read from its C++ sources (tests left
# out; the scripts in them read by the TypeScript compiler): the page build refuses an event raised
# with no listener. The JSON is rewritten only when those events change, so that editing a C++
# source rebuilds no page.
file(GLOB_RECURSE native_event_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.hpp)
list(FILTER native_event_sources EXCLUDE REGEX "/tests/")
set(native_events_json ${ui_build}/native-events.json)
add_custom_command(
  OUTPUT ${native_events_json}
  COMMAND ${VELKOR_NODE} ${ui_source}/tools/page-events.mjs native ${CMAKE_SOURCE_DIR}/src ${native_events_json}
          ${ui_deps}/node_modules
  DEPENDS ${native_event_sources} ${ui_source}/tools/page-events.mjs ${ui_build}/deps.stamp
  COMMENT "Reading the events the app raises in its pages"
  VERBATIM)

# Two parts into one folder: the setup and consent pages first (it empties the folder), then the
# workspace page, whose main module shares no module with them.
set(ui_vite_env VELKOR_UI_OUT_DIR=${ui_build}/dist VELKOR_UI_CACHE_DIR=${ui_build}/vite-cache
    VELKOR_UI_NODE_MODULES=${ui_deps}/node_modules
    VELKOR_APP_VERSION=${PROJECT_VERSION} VELKOR_CONNECTOR_LINK_ORIGIN=${VELKOR_CONNECTOR_LINK_ORIGIN})
add_custom_command(
  OUTPUT ${ui_build}/dist.stamp
  COMMAND ${VELKOR_NODE} ${ui_source}/tools/import-circles.mjs ${ui_source}/src
  COMMAND ${VELKOR_NODE} ${ui_source}/tools/page-events.mjs check ${ui_source} ${native_events_json}
          ${ui_deps}/node_modules
  COMMAND ${VELKOR_NODE} ${ui_source}/tools/command-table.mjs ${command_table_json} ${ui_source}/src/commands.ts
          ${ui_deps}/node_modules
  COMMAND ${ui_deps}/node_modules/.bin/tsc -p ${ui_source}/tsconfig.json
  COMMAND ${CMAKE_COMMAND} -E env ${ui_vite_env} VELKOR_UI_PART=pages
          ${ui_deps}/node_modules/.bin/vite build --config ${ui_source}/vite.config.mjs
  COMMAND ${CMAKE_COMMAND} -E env ${ui_vite_env} VELKOR_UI_PART=workspace
          ${ui_deps}/node_modules/.bin/vite build --config ${ui_source}/vite.config.mjs
  COMMAND ${CMAKE_COMMAND} -E touch ${ui_build}/dist.stamp
  WORKING_DIRECTORY ${ui_build}
  DEPENDS ${ui_build}/deps.stamp ${ui_inputs} ${command_table_json} ${native_events_json}
          ${ui_source}/tools/import-circles.mjs ${ui_source}/tools/command-table.mjs ${ui_source}/tools/page-events.mjs
  COMMENT "Building the pages"
  VERBATIM)

set(web_assets_cpp ${CMAKE_BINARY_DIR}/generated/web_assets.cpp)
add_custom_command(
  OUTPUT ${web_assets_cpp}
  COMMAND velkor-embed-assets ${ui_build}/dist ${web_assets_cpp}
  DEPENDS ${ui_build}/dist.stamp velkor-embed-assets
  COMMENT "Embedding the pages"
  VERBATIM)
add_custom_target(velkor_pages DEPENDS ${web_assets_cpp})

target_sources(velkor_assets PRIVATE ${web_assets_cpp})

# The page tests drive Debian's Chromium over the built pages with a scripted native bridge; one
# ctest entry per test file, label browser. A file opens dozens of pages, up to four at once, each
# with a renderer of its own: it takes four of ctest's processors, so that `ctest -j$(nproc)` runs
# at most a quarter as many page files as there are cores beside the other labels (ctest gives a
# file all its slots where it has fewer). Its time-out only ends a hung browser: the tests wait on
# conditions, never on the clock.
file(GLOB ui_tests CONFIGURE_DEPENDS ${ui_source}/tests/*.test.mjs)
foreach(test_file IN LISTS ui_tests)
  get_filename_component(test_name ${test_file} NAME_WE)
  add_test(NAME ui_${test_name}_page_tests COMMAND ${VELKOR_NODE} --test ${test_file})
  set_tests_properties(ui_${test_name}_page_tests PROPERTIES
    LABELS browser
    PROCESSORS 4
    TIMEOUT 900
    ENVIRONMENT "VELKOR_UI_DIST=${ui_build}/dist;VELKOR_UI_NODE_MODULES=${ui_deps}/node_modules;VELKOR_CMAKE=${CMAKE_COMMAND}")
endforeach()
