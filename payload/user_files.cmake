# The user files a build carries besides the resource table
# (-DTARN_USER_FILES=/path/a.cer;/path/b.cer), such as certificates for
# tarn_install_trusted_certificate. They are looked up by base name after the
# table's own entries, so a name that clashes would be found twice or never:
# such a list is refused at configure time, as are missing files and relative
# paths (a relative path would depend on where cmake was started).
#
# tarn_check_user_files(<error_var> FILES <path>... TABLE_NAMES <name>...)
# sets <error_var> to a message naming every fault, or to "" when the list
# can be built.
function(tarn_check_user_files error_var)
  cmake_parse_arguments(U "" "" "FILES;TABLE_NAMES" ${ARGN})
  set(faults)
  set(seen)
  foreach(path IN LISTS U_FILES)
    if(NOT IS_ABSOLUTE "${path}")
      list(APPEND faults "${path}: not an absolute path")
      continue()
    endif()
    if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
      list(APPEND faults "${path}: no such file")
      continue()
    endif()
    get_filename_component(name "${path}" NAME)
    if(name IN_LIST U_TABLE_NAMES)
      list(APPEND faults "${path}: the resource table already has an entry named ${name}")
    elseif(name IN_LIST seen)
      list(APPEND faults "${path}: another user file is named ${name}")
    endif()
    list(APPEND seen "${name}")
  endforeach()
  if(faults)
    list(JOIN faults "\n  " text)
    set(${error_var} "TARN_USER_FILES:\n  ${text}" PARENT_SCOPE)
  else()
    set(${error_var} "" PARENT_SCOPE)
  endif()
endfunction()
