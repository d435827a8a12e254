# The Windows tools must run on a bare Windows: link the C and C++ runtimes
# (and winpthreads, for the posix thread model) statically.
if(MINGW)
  # No link time stamp in the image, so that a commit builds the same bytes.
  add_link_options(-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)
  add_compile_definitions(UNICODE _UNICODE __USE_MINGW_ANSI_STDIO=1)
elseif(MSVC)
  set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
endif()
