# GoogleTest: the system package on the host; built from Debian's sources for
# the Windows build (the same sources, cross-compiled).
if(TARN_HOST)
  find_package(GTest REQUIRED)
  set(TARN_GTEST GTest::gtest GTest::gtest_main)
  set(TARN_GMOCK GTest::gmock)
else()
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(TARN_GTEST gtest gtest_main)
endif()

# tarn_add_gtest(name LABEL label SOURCES ... LIBS ... [PROPERTIES ...])
# On the host every case is a CTest test of its own ("<name>.<Suite>.<Case>"),
# so `ctest -R` runs one case and a failure names it. Under Wine the whole
# executable stays one CTest test: starting Wine costs about a second, once
# per case would add many minutes to the suite, and discovery itself would
# have to start Wine at build time.
include(GoogleTest)
function(tarn_add_gtest name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  if(NOT TARN_HOST)
    set(T_LABEL wine)
  endif()
  add_executable(${name} ${T_SOURCES})
  tarn_compile_in_batches(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tarn_test_support ${TARN_GTEST} tarn_warnings)
  if(TARN_HOST)
    # The emulated machine's fixtures speak JSON.
    tarn_precompile_headers(${name} <gtest/gtest.h> <nlohmann/json.hpp> <filesystem> <string> <vector>)
  else()
    tarn_precompile_headers(${name} <gtest/gtest.h> <filesystem> <string> <vector>)
  endif()
  if(TARN_HOST)
    gtest_discover_tests(${name}
      TEST_PREFIX "${name}."
      EXTRA_ARGS --gtest_color=no
      DISCOVERY_MODE PRE_TEST
      NO_PRETTY_VALUES
      PROPERTIES LABELS "${T_LABEL}" TIMEOUT 300 ${T_PROPERTIES})
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT 300 ${T_PROPERTIES})
  endif()
endfunction()
