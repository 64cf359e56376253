# IBM Z Linux (s390x), a big-endian processor, tested under qemu-s390x.
set(DIRSPLIT_CROSS_PROCESSOR s390x)
set(DIRSPLIT_CROSS_TRIPLE s390x-linux-gnu)
set(DIRSPLIT_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
