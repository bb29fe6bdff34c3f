add_library(velkor_warnings INTERFACE)
target_compile_options(velkor_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wcast-align -Wimplicit-fallthrough -Wformat=2
  # g++ 12 warns on every designated initializer that leaves a defaulted member out.
  -Wno-missing-field-initializers)
if(VELKOR_WERROR)
  target_compile_options(velkor_warnings INTERFACE -Werror)
endif()
