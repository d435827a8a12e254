# The Windows tools must run on a bare Windows: link the C and C++ runtimes
# (and winpthreads, for the posix thread model) statically.
if(MINGW)
  # No link time stamp in the image, so that a commit builds the same bytes.
  add_link_options(-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)
  add_compile_definitions(UNICODE _UNICODE __USE_MINGW_ANSI_STDIO=1)
elseif(MSVC)
  set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
elseif(TARN_HOST)
  # The host tool is linked statically (C and C++ run-times, libcrypto): a
  # dynamic one spends about 1.5 ms binding its libraries at every start,
  # a fifth of a whole non-elevated `tarn -x` (bench/default_run.sh). The
  # sanitizers want their dynamic run-times, so a build that uses them keeps
  # the dynamic link. Only the tool: the installer programs and the tests
  # stay as they are.
  option(TARN_STATIC_HOST_TOOL "Link the host tool statically (never with the sanitizers)" ON)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" tarn_build_type)
  set(tarn_link_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${tarn_build_type}} ${CMAKE_EXE_LINKER_FLAGS}")
  # Decided at every configure from the flags of the day (a variable over
  # the cached option): a build directory may take up the sanitizers later.
  if(TARN_STATIC_HOST_TOOL AND tarn_link_flags MATCHES "-fsanitize")
    message(STATUS "The host tool is linked dynamically: the sanitizers want their run-times")
    set(TARN_STATIC_HOST_TOOL OFF)
  endif()
  if(TARN_STATIC_HOST_TOOL)
    find_library(TARN_LIBCRYPTO_STATIC NAMES libcrypto.a REQUIRED)
  endif()
endif()
