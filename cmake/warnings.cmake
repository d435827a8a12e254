# Warnings on, and clean, on every target we build.
add_library(tarn_warnings INTERFACE)
if(MSVC)
  target_compile_options(tarn_warnings INTERFACE /W4 /permissive- /utf-8)
else()
  target_compile_options(tarn_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wcast-qual -Wnon-virtual-dtor
    -Wno-missing-field-initializers)
endif()
