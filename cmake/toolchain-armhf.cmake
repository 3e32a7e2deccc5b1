# 32-bit ARM with hardware floating point: scripts/build armhf.
set(ZEQ_TRIPLET arm-linux-gnueabihf)
set(ZEQ_PROCESSOR arm)
set(ZEQ_QEMU qemu-arm-static)
set(ZEQ_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
