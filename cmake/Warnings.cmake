# Warnings are errors for the project's own code; third-party headers come in
# as system includes and stay quiet.
add_library(vestrilo_warnings INTERFACE)
target_compile_options(vestrilo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align -Wimplicit-fallthrough
  -Wmissing-declarations -Wnull-dereference)
