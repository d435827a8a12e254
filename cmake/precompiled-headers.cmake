# Headers that many files of a target include and that cost more to parse
# than the files' own code (JSON, GoogleTest, the standard library's larger
# headers) are parsed once per target. TARN_PRECOMPILED_HEADERS=OFF builds
# without, e.g. to check that every file includes what it uses.
option(TARN_PRECOMPILED_HEADERS "Precompile the headers many files of a target include" ON)

# tarn_precompile_headers(target <header>...)
function(tarn_precompile_headers target)
  if(TARN_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()
