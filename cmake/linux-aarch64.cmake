# 64-bit Arm Linux (arm64), tested under qemu-aarch64.
set(DIRSPLIT_CROSS_PROCESSOR aarch64)
set(DIRSPLIT_CROSS_TRIPLE aarch64-linux-gnu)
set(DIRSPLIT_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
