# libtarn for other programs: a shared library exporting exactly the entries
# of libtarn.h, and what `cmake --install` lays out for a program that uses
# it: include/, lib/, bin/, a CMake package (find_package(libtarn) gives
# libtarn::libtarn) and a pkg-config file.
#
# On Windows the shared library is libtarn.dll with its version resource and
# manifest, the MinGW import library libtarn.dll.a and one for the Microsoft
# toolchain, libtarn.lib (made by LLVM's dlltool from the same .def). On
# the host it is libtarn.so, built with the emulation inside, so that a
# program written for Windows can be built and tried on Linux against an
# emulated machine (TARN_EMU_ROOT). The tool itself links the static library.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(TARN_EXPORTS_DEF ${PROJECT_SOURCE_DIR}/libtarn/libtarn.def)
file(STRINGS ${TARN_EXPORTS_DEF} def_lines REGEX "^  tarn_")
list(TRANSFORM def_lines STRIP OUTPUT_VARIABLE TARN_EXPORTS)

add_library(libtarn_shared SHARED ${PROJECT_SOURCE_DIR}/libtarn/shared_library.cpp)
set_target_properties(libtarn_shared PROPERTIES
  OUTPUT_NAME tarn
  EXPORT_NAME libtarn
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
target_include_directories(libtarn_shared INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/libtarn>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The whole library, not only what the one source above reaches.
target_link_libraries(libtarn_shared PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,libtarn>" tarn_warnings)

if(WIN32)
  # libtarn.dll and libtarn.dll.a with MinGW and MSVC alike.
  set_target_properties(libtarn_shared PROPERTIES OUTPUT_NAME libtarn PREFIX "" IMPORT_PREFIX "")
  target_sources(libtarn_shared PRIVATE ${TARN_EXPORTS_DEF})
  tarn_windows_resources(libtarn_shared DESCRIPTION "libtarn USB driver installation library"
                         MANIFEST ${PROJECT_SOURCE_DIR}/libtarn/libtarn.manifest TYPE DLL)
  # MSVC's linker writes libtarn.lib itself. For a MinGW build it is made
  # from the .def in the short import format that Microsoft's lib.exe
  # writes: binutils' dlltool writes long-format members, which an x86 link
  # with /SAFESEH (lld-link's default there) refuses.
  if(NOT MSVC)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(dlltool_machine i386:x86-64)
    else()
      set(dlltool_machine i386)
    endif()
    find_program(TARN_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
    set(msvc_import_lib ${CMAKE_BINARY_DIR}/lib/libtarn.lib)
    add_custom_command(TARGET libtarn_shared POST_BUILD
      COMMAND ${TARN_LLVM_DLLTOOL} -m ${dlltool_machine} -d ${TARN_EXPORTS_DEF} -D libtarn.dll -l ${msvc_import_lib}
      COMMENT "Making libtarn.lib, the import library for the Microsoft toolchain"
      VERBATIM)
  endif()
else()
  # The emulation and the rest go into the shared object: position-independent.
  set_target_properties(libtarn tarn_protocol tarn_common tarn_payload winemu PROPERTIES POSITION_INDEPENDENT_CODE ON)
  list(JOIN TARN_EXPORTS ";\n    " globals)
  set(version_script ${CMAKE_CURRENT_BINARY_DIR}/libtarn.map)
  file(GENERATE OUTPUT ${version_script}
       CONTENT "/* Generated from libtarn.def: the library's entries, nothing else. */\n{\n  global:\n    ${globals};\n  local: *;\n};\n")
  target_link_options(libtarn_shared PRIVATE -Wl,--version-script=${version_script} -Wl,--no-undefined)
  set_property(TARGET libtarn_shared APPEND PROPERTY LINK_DEPENDS ${version_script})
endif()

# What `cmake --install` lays out (component sdk; the tool is component tool).
install(TARGETS libtarn_shared EXPORT libtarn-targets COMPONENT sdk
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The SDK's header stands alone: the result codes it shares with the
# installer program (common/include/tarn_error.h) are written into it.
set(public_header ${PROJECT_SOURCE_DIR}/libtarn/libtarn.h)
set(result_codes_header ${PROJECT_SOURCE_DIR}/common/include/tarn_error.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${public_header} ${result_codes_header})
file(READ ${public_header} header_text)
file(READ ${result_codes_header} result_codes_text)
string(REPLACE "#include \"tarn_error.h\"\n" "${result_codes_text}" header_text "${header_text}")
if(header_text MATCHES "#include \"tarn_error.h\"" OR NOT header_text MATCHES "enum tarn_error")
  message(FATAL_ERROR "libtarn.h no longer includes \"tarn_error.h\" on a line of its own: "
                      "the SDK's header would lack its result codes (libtarn/sdk.cmake)")
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/sdk-include/libtarn.h "${header_text}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/sdk-include/libtarn.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT sdk)
if(WIN32 AND NOT MSVC)
  install(FILES ${msvc_import_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk)
endif()
install(TARGETS tarn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)

set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/libtarn)
install(EXPORT libtarn-targets NAMESPACE libtarn:: FILE libtarnTargets.cmake
        DESTINATION ${cmake_dir} COMPONENT sdk)
configure_package_config_file(${PROJECT_SOURCE_DIR}/libtarn/libtarnConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/libtarnConfig.cmake INSTALL_DESTINATION ${cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/libtarnConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/libtarnConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/libtarnConfigVersion.cmake
        DESTINATION ${cmake_dir} COMPONENT sdk)

configure_file(${PROJECT_SOURCE_DIR}/libtarn/libtarn.pc.in ${CMAKE_CURRENT_BINARY_DIR}/libtarn.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/libtarn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT sdk)
