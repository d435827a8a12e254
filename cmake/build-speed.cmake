# What keeps the build short on two cores, for the emulation and the tests
# only. Either can be switched off; with both off every file is compiled on
# its own, e.g. to check that it includes what it uses.
#
# Headers that many files of a target include and that cost more to parse
# than the files' own code (JSON, GoogleTest, the standard library's larger
# headers) are parsed once per target.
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

# Files compiled eight to a unit: most of a test or emulation file's compile
# time goes to the GoogleTest, JSON and standard headers they all include.
# Names at file scope (anonymous namespaces too) must then differ between the
# files of one target.
option(TARN_UNITY_BUILD "Compile the emulation's and the tests' files in batches" ON)

# tarn_compile_in_batches(target)
function(tarn_compile_in_batches target)
  if(TARN_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()
