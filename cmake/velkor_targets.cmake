# Conventions shared by every C++ library folder:
#   include/   public headers       src/*.cpp        the library's sources
#   tests/*.cpp             unit tests        (label unit)
#   tests/integration/*.cpp integration tests (label integration)
#   tests/e2e/*.cpp         end-to-end tests  (label e2e)
# Sources are globbed so that adding a file needs no edit here.

function(velkor_library name)
  cmake_parse_arguments(ARG "" "DIR" "SOURCE_DIRS;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT ARG_SOURCE_DIRS)
    set(ARG_SOURCE_DIRS src)
  endif()
  set(sources "")
  foreach(dir IN LISTS ARG_SOURCE_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${ARG_DIR}/${dir}/*.cpp ${ARG_DIR}/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  add_library(${name} STATIC ${sources} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(${name} PUBLIC ${ARG_DIR}/include PRIVATE ${ARG_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} velkor_warnings)
endfunction()

# Sets `out` to whether `target` links `wanted`, itself or through the libraries it links.
function(velkor_links_target out target wanted)
  set(queue ${target})
  set(seen "")
  list(LENGTH queue left)
  while(left GREATER 0)
    list(POP_FRONT queue current)
    list(LENGTH queue left)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    if(current STREQUAL wanted)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    list(APPEND seen ${current})
    foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libraries ${current} ${property})
      if(NOT libraries)
        continue()
      endif()
      foreach(library IN LISTS libraries)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" library "${library}")
        list(APPEND queue ${library})
      endforeach()
      list(LENGTH queue left)
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# One test executable per folder and label: <prefix>_tests, <prefix>_integration_tests, <prefix>_e2e_tests.
function(velkor_tests prefix)
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  foreach(kind IN ITEMS unit integration e2e)
    if(kind STREQUAL "unit")
      file(GLOB found CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
      set(exe ${prefix}_tests)
    else()
      file(GLOB found CONFIGURE_DEPENDS ${ARG_DIR}/${kind}/*.cpp)
      set(exe ${prefix}_${kind}_tests)
    endif()
    if(NOT found)
      continue()
    endif()
    add_executable(${exe} ${found})
    target_include_directories(${exe} PRIVATE ${ARG_DIR})
    # The C++ library ahead of every other library. Under C++20 our objects carry their own copies of
    # std::string's members instead of leaving them to it, so gtest's references to those members
    # would be bound to the first copy the linker meets: an archive member of ours (pulling in the
    # stand-in company, the HTTP library and its OpenSSL start) or a shared library that exports one
    # (JavaScriptCore), which every test then loads and starts.
    target_link_libraries(${exe} PRIVATE "-Wl,--push-state,--as-needed,-lstdc++,--pop-state"
      ${ARG_LIBS} velkor_test_support GTest::gtest GTest::gmock GTest::gtest_main velkor_warnings)
    if(VELKOR_SANITIZE)
      # Reports of the sanitized programs a test starts fail the test too.
      target_sources(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/child_sanitizer_reports.cpp)
    endif()
    target_compile_definitions(${exe} PRIVATE
      VELKOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      VELKOR_BINARY_DIR="${CMAKE_BINARY_DIR}"
      VELKOR_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
    set(properties LABELS ${kind})
    if(exe IN_LIST VELKOR_TSAN_GLIB_TEST_PROGRAMS)
      list(APPEND properties ENVIRONMENT "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan-glib.supp")
    endif()
    if(VELKOR_SANITIZE STREQUAL "address")
      # GLib is built without frame pointers: the leak checker's suppressions of GLib's own arrays
      # (cmake/lsan.supp) name frames that only a full unwinding sees. Programs that never load GLib
      # (every program that does links `platform`) keep the fast unwinding: the full one, paid at every
      # allocation, was a third of a driver test's start.
      velkor_links_target(links_platform ${exe} platform)
      if(links_platform)
        list(APPEND properties ENVIRONMENT "ASAN_OPTIONS=fast_unwind_on_malloc=0")
      endif()
    endif()
    # ChildProcess.* are the entry points a test starts in a second process of its own; they are
    # no tests of their own, so ctest does not list them. A table's case keeps the name gtest gives
    # it (the row's label): the printed value CMake would put there instead is the row's raw bytes.
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "-ChildProcess.*"
      NO_PRETTY_VALUES
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ${properties})
  endforeach()
endfunction()
