# One installation as whole processes of the host tool, the protocol double
# in place of the installer program (host builds with the tests only):
#   cmake --build <dir> --target bench_install
# prints the time an installation adds to the double's own run, and the
# tool's CPU time while it waits for a double that stays silent.
if(TARN_HOST AND TARGET protocol_double)
  add_custom_target(bench_install
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_through_double.sh $<TARGET_FILE:tarn>
            $<TARGET_FILE:protocol_double>
    DEPENDS tarn protocol_double
    USES_TERMINAL
    VERBATIM)
endif()
