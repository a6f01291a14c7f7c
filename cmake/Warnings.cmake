# Warnings are errors for the project's own code; third-party headers come in
# as system includes and stay quiet.
add_library(vestrilo_warnings INTERFACE)
target_compile_options(vestrilo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align -Wimplicit-fallthrough
  -Wmissing-declarations -Wnull-dereference)

# Workaround, 2026-12: g++ 12 at -O3 reports a false -Wrestrict inside
# std::string's operator+ on a literal and a temporary (GCC bug 105329, fixed
# in g++ 13). Drop this once the project builds with g++ 13 or later.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vestrilo_warnings INTERFACE -Wno-restrict)
endif()
