# The whole default run of the host tool with the real installer program, on
# an emulated machine (host builds only):
#   cmake --build <dir> --target bench_default_run
# prints the median time of a default run against `tarn -x` on the same
# machine, and the tool's and the installer's CPU time while the driver
# update is held for a few seconds.
if(TARN_HOST)
  add_custom_target(bench_default_run
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/default_run.sh $<TARGET_FILE:tarn>
    DEPENDS tarn
    USES_TERMINAL
    VERBATIM)
endif()
