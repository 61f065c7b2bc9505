# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix thread
# model, so that std::thread and std::mutex work), and runs what it builds
# under Wine. The libraries built by scripts/windows-deps.sh are found through
# the file it writes, build/windows-deps/prefixes.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KAVREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KAVREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVREL_MINGW_TRIPLE}-windres)

# Everything linked in, the compiler's own run times included, so that the
# programs need no DLL beyond those of Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(KAVREL_WINDOWS_DEPS_DIR "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps")
if(DEFINED ENV{KAVREL_WINDOWS_DEPS})
  set(KAVREL_WINDOWS_DEPS_DIR "$ENV{KAVREL_WINDOWS_DEPS}")
endif()
set(KAVREL_WINDOWS_PREFIXES "")
include("${KAVREL_WINDOWS_DEPS_DIR}/prefixes.cmake" OPTIONAL)

set(CMAKE_FIND_ROOT_PATH /usr/${KAVREL_MINGW_TRIPLE} ${KAVREL_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine.sh")
