# Cross-building dirsplit for another Linux processor with Debian's cross
# compilers (g++-TRIPLE), and running the result under qemu-user for the
# tests. Included by the toolchain file of each processor, which sets
# DIRSPLIT_CROSS_PROCESSOR, DIRSPLIT_CROSS_TRIPLE and DIRSPLIT_CROSS_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${DIRSPLIT_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${DIRSPLIT_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${DIRSPLIT_CROSS_TRIPLE}-g++)
set(CMAKE_STRIP ${DIRSPLIT_CROSS_TRIPLE}-strip CACHE FILEPATH "strip for the target")
set(CMAKE_NM ${DIRSPLIT_CROSS_TRIPLE}-nm CACHE FILEPATH "nm for the target")

set(CMAKE_FIND_ROOT_PATH /usr/${DIRSPLIT_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable is static, so that qemu-user runs it without the
# target's shared libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest runs every target program through the emulator.
find_program(DIRSPLIT_QEMU NAMES ${DIRSPLIT_CROSS_QEMU})
if(NOT DIRSPLIT_QEMU)
  message(FATAL_ERROR "no ${DIRSPLIT_CROSS_QEMU}: tools/deps.sh installs qemu-user")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${DIRSPLIT_QEMU})
