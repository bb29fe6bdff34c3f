if(VELKOR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Programs are linked at a fixed address in this build. Here every check site's data is a global
  # with a redzone and a descriptor of its own, so a test program holds millions of addresses; in a
  # position-independent program the loader rewrites each of them, and copies the pages they sit on,
  # at every start, which made each test's start take nearly twice as long.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
elseif(VELKOR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Test programs that talk to D-Bus through GLib run with GLib's suppressions too (tsan-glib.supp);
  # every other one runs with the preset's tsan.supp alone, so main-loop callbacks stay checked.
  set(VELKOR_TSAN_GLIB_TEST_PROGRAMS velkor_connection_integration_tests)
elseif(NOT VELKOR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VELKOR_SANITIZE must be address, thread or empty")
endif()
