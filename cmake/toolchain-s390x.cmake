# Big-endian 64-bit (s390x): scripts/build s390x. Debian's multiarch set of
# this target cannot be installed beside the build machine's own C library
# on every mirror, so scripts/deps unpacks the target's -dev packages into
# ZEQ_SYSROOT and the tree links statically against them (the cross
# compiler's C and C++ runtime): qemu then runs the programs with no loader
# of the target. The tree holds what the byte-order checks need: the
# programs and their unit tests, without the web page.
set(ZEQ_TRIPLET s390x-linux-gnu)
set(ZEQ_PROCESSOR s390x)
set(ZEQ_QEMU qemu-s390x-static)
set(ZEQ_DEB_ARCH s390x)
set(ZEQ_SYSROOT /opt/zeq-sysroot/s390x)
set(ZEQ_STATIC ON)
set(ZEQ_WEBD OFF)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
list(APPEND CMAKE_FIND_ROOT_PATH ${ZEQ_SYSROOT})
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${ZEQ_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} ${ZEQ_SYSROOT}/usr/lib/${ZEQ_TRIPLET}/pkgconfig)
set(CMAKE_PREFIX_PATH ${ZEQ_SYSROOT}/usr)
