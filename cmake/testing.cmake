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

# tarn_add_gtest(name LABEL label SOURCES ... LIBS ...)
# One test executable run as one CTest test (discovery under Wine would start
# Wine once per case).
function(tarn_add_gtest name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT TARN_HOST)
    set(T_LABEL wine)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tarn_test_support ${TARN_GTEST} tarn_warnings)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT 300 ${T_PROPERTIES})
endfunction()
