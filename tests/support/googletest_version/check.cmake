# Configures the build's googletest check against googletest packages of several versions (their
# CMake package files, as googletest installs them, in WORK): the one the scaffolding serves passes,
# any other stops configuring with a message that names it.
# cmake -DSOURCE_DIR=<checkout> -DWORK=<scratch folder> -P check.cmake
set(cases
  "1.12.1|served"
  "1.15.2|refused"
  "1.11.0|refused")
file(REMOVE_RECURSE ${WORK})
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case ${case})
  list(GET case 0 version)
  list(GET case 1 expected)
  set(package ${WORK}/${version}/lib/cmake/GTest)
  file(WRITE ${package}/GTestConfig.cmake
    "foreach(t gtest gtest_main gmock gmock_main)\n"
    "  if(NOT TARGET GTest::\${t})\n    add_library(GTest::\${t} INTERFACE IMPORTED)\n  endif()\n"
    "endforeach()\n")
  file(WRITE ${package}/GTestConfigVersion.cmake
    "set(PACKAGE_VERSION ${version})\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/support/googletest_version -B ${WORK}/${version}/build
            -DVELKOR_SOURCE_DIR=${SOURCE_DIR} -DGTest_DIR=${package}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # CMake wraps the message's lines wherever it likes.
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  if(expected STREQUAL "served" AND NOT result EQUAL 0)
    string(APPEND failures "googletest ${version} was refused:\n${output}\n")
  elseif(expected STREQUAL "refused" AND result EQUAL 0)
    string(APPEND failures "googletest ${version} was taken\n")
  elseif(expected STREQUAL "refused" AND
         NOT flat MATCHES "googletest ${version} \\([^)]*\\) cannot serve the test scaffolding")
    string(APPEND failures "googletest ${version} was refused without naming it:\n${output}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "googletest 1.12.1 served; 1.15.2 and 1.11.0 refused at configure time, by name")
