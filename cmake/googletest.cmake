# googletest, with the one version the test scaffolding can serve: the tables' registration
# (tests/support/case_name.hpp) works through googletest's internals as 1.12 has them, and later
# releases rename or drop some (1.15 drops GTEST_ATTRIBUTE_UNUSED_), which would fail deep inside
# that header. Widen the range only after the scaffolding's own tests pass on the new version.
set(VELKOR_GTEST_SERVED_FROM 1.12)
set(VELKOR_GTEST_SERVED_BELOW 1.13)
find_package(GTest REQUIRED)
if(NOT GTest_VERSION)
  message(FATAL_ERROR "googletest was found without a version (${GTEST_INCLUDE_DIRS}): the test scaffolding "
    "needs googletest ${VELKOR_GTEST_SERVED_FROM}.x with its CMake package (Debian 12's libgtest-dev)")
endif()
if(GTest_VERSION VERSION_LESS VELKOR_GTEST_SERVED_FROM OR NOT GTest_VERSION VERSION_LESS VELKOR_GTEST_SERVED_BELOW)
  message(FATAL_ERROR "googletest ${GTest_VERSION} (${GTest_DIR}) cannot serve the test scaffolding: "
    "tests/support/case_name.hpp registers table rows through googletest ${VELKOR_GTEST_SERVED_FROM}.x's "
    "internals. Install googletest ${VELKOR_GTEST_SERVED_FROM}.x (Debian 12's libgtest-dev) or point GTest_DIR at it.")
endif()
