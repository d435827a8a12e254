# Package preparation as whole processes of the host tool (host builds only):
#   cmake --build <dir> --target bench_prepare
# prints two ratios of medians: an elevated preparation (INF, catalog, a
# 4096-bit key and the signature) against `openssl genrsa 4096` followed by
# `osslsigncode sign` of the same catalog; and a preparation without
# elevation (payload and INF) against copying the payload tree.
if(TARN_HOST)
  add_custom_target(bench_prepare
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/prepare_vs_tools.sh $<TARGET_FILE:tarn>
    DEPENDS tarn
    USES_TERMINAL
    VERBATIM)
endif()
