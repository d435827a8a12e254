# device_list_bench: the cost of tarn_create_list and tarn_destroy_list
# against the number of devices of the emulated machine (host builds only).
#   include(${CMAKE_CURRENT_LIST_DIR}/device_list.cmake)   from bench/CMakeLists.txt
#   build/<preset>/bench/device_list_bench   (or --benchmark_filter=...)
if(TARN_HOST)
  find_package(benchmark REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  add_executable(device_list_bench ${CMAKE_CURRENT_LIST_DIR}/device_list_bench.cpp)
  target_include_directories(device_list_bench PRIVATE ${PROJECT_SOURCE_DIR}/platform/emu)
  target_link_libraries(device_list_bench PRIVATE tarn_cli libtarn nlohmann_json::nlohmann_json benchmark::benchmark_main
                                                  tarn_warnings)
endif()
