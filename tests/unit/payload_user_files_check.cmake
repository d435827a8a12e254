# The configure step's check of TARN_USER_FILES, run as a script:
#   cmake -DWORK_DIR=<scratch dir> -P payload_user_files_check.cmake
# Each case states the whole message expected, or none.
cmake_minimum_required(VERSION 3.25)
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
include(${source_dir}/payload/user_files.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/a" "${WORK_DIR}/b" "${WORK_DIR}/folder.cer")
file(WRITE "${WORK_DIR}/a/one.cer" "1")
file(WRITE "${WORK_DIR}/a/two.cer" "2")
file(WRITE "${WORK_DIR}/b/one.cer" "other 1")
file(WRITE "${WORK_DIR}/a/winusb.inf.in" "clash")
file(WRITE "${WORK_DIR}/a/WinUSB.inf.in" "names are exact")
set(table winusb.inf.in installer_x86.exe)

function(expect description expected)
  tarn_check_user_files(error FILES ${ARGN} TABLE_NAMES ${table})
  if(NOT error STREQUAL expected)
    message(SEND_ERROR "${description}:\nexpected: [${expected}]\n     got: [${error}]")
  endif()
endfunction()

set(w "${WORK_DIR}")
expect("no user files" "")
expect("distinct names" "" ${w}/a/one.cer ${w}/a/two.cer ${w}/a/WinUSB.inf.in)
expect("a missing file" "TARN_USER_FILES:\n  ${w}/a/none.cer: no such file" ${w}/a/one.cer ${w}/a/none.cer)
expect("a directory" "TARN_USER_FILES:\n  ${w}/folder.cer: no such file" ${w}/folder.cer)
expect("a relative path" "TARN_USER_FILES:\n  a/one.cer: not an absolute path" a/one.cer)
expect("a table entry's name"
       "TARN_USER_FILES:\n  ${w}/a/winusb.inf.in: the resource table already has an entry named winusb.inf.in"
       ${w}/a/winusb.inf.in)
expect("two user files of one name"
       "TARN_USER_FILES:\n  ${w}/b/one.cer: another user file is named one.cer"
       ${w}/a/one.cer ${w}/b/one.cer)
expect("every fault at once"
       "TARN_USER_FILES:\n  ${w}/a/one.cer: another user file is named one.cer\n  ${w}/a/none.cer: no such file"
       ${w}/a/one.cer ${w}/a/one.cer ${w}/a/none.cer)

file(REMOVE_RECURSE "${WORK_DIR}")
