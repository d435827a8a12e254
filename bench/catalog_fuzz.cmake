# The catalog fuzz targets (the whole reader, then its trust-list step) run
# for a few minutes each (host builds with a clang that links libFuzzer, see
# tests/fuzz):
#   cmake --build <dir> --target bench_catalog_fuzz
# TARN_FUZZ_BENCH_SECONDS in the environment sets how long (default 180).
if(TARN_HOST AND TARGET tarn_fuzz_targets)
  add_custom_target(bench_catalog_fuzz
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/catalog_fuzz.sh ${CMAKE_BINARY_DIR}/tests/fuzz/targets/catalog_fuzz
            ${PROJECT_SOURCE_DIR}/tests/fuzz/catalog_seeds ${CMAKE_CURRENT_BINARY_DIR}/catalog_corpus
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/catalog_fuzz.sh ${CMAKE_BINARY_DIR}/tests/fuzz/targets/trust_list_fuzz
            ${PROJECT_SOURCE_DIR}/tests/fuzz/trust_list_seeds ${CMAKE_CURRENT_BINARY_DIR}/trust_list_corpus
    DEPENDS tarn_fuzz_targets
    USES_TERMINAL
    VERBATIM)
endif()
