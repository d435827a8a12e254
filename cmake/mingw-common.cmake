# mingw-w64 cross compilers, posix thread model (std::thread needs it).
set(CMAKE_C_COMPILER ${TARN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARN_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TARN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests of the Windows build run under Wine, through our runner (headless,
# a throw-away prefix per run, the program's exit code).
cmake_path(SET TARN_WINE_RUN NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARN_WINE_RUN})
