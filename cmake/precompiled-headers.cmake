# Headers that many files of a target include and that cost more to parse
# than the files' own code (JSON, GoogleTest, the standard library's larger
# headers) are parsed once per target. TARN_PRECOMPILED_HEADERS=OFF builds
# without, e.g. to check that every file includes what it uses.
option(TARN_PRECOMPILED_HEADERS "Precompile the headers many files of a target include" ON)

#
# Only the emulation and the tests use them; the product's own code is built
# without, so it keeps every diagnostic: GCC 12 reads a precompiled header's
# standard library as user code and then reports its inlined internals (string
# copies, std::function's members) as out of bounds, overflowing, overreading
# or maybe uninitialized: the targets below skip those four warnings.

# tarn_precompile_headers(target <header>...)
function(tarn_precompile_headers target)
  if(TARN_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE ${ARGN})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
                                                    -Wno-maybe-uninitialized)
    endif()
  endif()
endfunction()
