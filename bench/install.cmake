# A whole installation as processes of the host tool (host builds only):
#   cmake --build <dir> --target bench_install
# prints the median time of a run without options (package, catalog,
# installation through the installer program) against `tarn -x` (the package
# alone) on the same machine, and the CPU time the tool and the installer
# program use while the system installation call is held.
if(TARN_HOST)
  add_custom_target(bench_install
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_vs_extract.sh $<TARGET_FILE:tarn>
    DEPENDS tarn
    USES_TERMINAL
    VERBATIM)
endif()
