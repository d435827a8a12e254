# The Windows resources of a program: a version resource and its application
# manifest (which makes Windows report its true version, among others).
# Debian's mingw-w64 links no default manifest, so windres embeds ours as
# resource 1 of type 24 (RT_MANIFEST); MSVC's linker makes and embeds the
# manifest itself and merges a .manifest source into it.
#
#   tarn_windows_resources(<target> DESCRIPTION <text> MANIFEST <file> [TYPE APP|DLL])
# A DLL's manifest is resource 2 (ISOLATIONAWARE_MANIFEST_RESOURCE_ID).
function(tarn_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION;MANIFEST;TYPE" "")
  if(NOT arg_TYPE)
    set(arg_TYPE APP)
  endif()
  if(arg_TYPE STREQUAL "DLL")
    set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
    set(manifest_id 2)
  else()
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
    set(manifest_id 1)
  endif()
  set(TARN_RC_FILE_TYPE VFT_${arg_TYPE})
  cmake_path(ABSOLUTE_PATH arg_MANIFEST BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})

  get_target_property(TARN_RC_INTERNAL_NAME ${target} OUTPUT_NAME)
  if(NOT TARN_RC_INTERNAL_NAME)
    set(TARN_RC_INTERNAL_NAME ${target})
  endif()
  get_target_property(prefix ${target} PREFIX)
  if(NOT prefix)
    set(prefix "")
  endif()
  set(TARN_RC_FILE_NAME ${prefix}${TARN_RC_INTERNAL_NAME}${suffix})
  set(TARN_RC_DESCRIPTION "${arg_DESCRIPTION}")
  set(TARN_RC_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  string(REPLACE "." "," TARN_RC_VERSION_COMMAS ${TARN_RC_VERSION})
  if(MSVC)
    set(TARN_RC_MANIFEST_LINE "")
    target_sources(${target} PRIVATE ${arg_MANIFEST})
  else()
    set(TARN_RC_MANIFEST_LINE "${manifest_id} 24 \"${arg_MANIFEST}\"")
  endif()

  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # windres does not see that the manifest changed.
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${arg_MANIFEST})
endfunction()
