# 64-bit ARM: scripts/build arm64.
set(ZEQ_TRIPLET aarch64-linux-gnu)
set(ZEQ_PROCESSOR aarch64)
set(ZEQ_QEMU qemu-aarch64-static)
set(ZEQ_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
