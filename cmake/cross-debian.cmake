# Cross build against Debian's multiarch packages: the compilers of
# ZEQ_TRIPLET, the target's libraries and GoogleTest under
# /usr/lib/<triplet>, and qemu-user to run the target's programs on the
# build machine (unit tests, test discovery). Included by the toolchain
# files of this folder after they set ZEQ_TRIPLET, ZEQ_PROCESSOR and
# ZEQ_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZEQ_PROCESSOR})
set(CMAKE_C_COMPILER ${ZEQ_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZEQ_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZEQ_TRIPLET})

# Libraries, headers and CMake packages of the target only; programs
# (pkg-config, python) of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZEQ_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ZEQ_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The target's dynamic loader and libraries are those of the multiarch
# packages, at the build machine's own paths (qemu's -L prefix breaks
# forked children of the tests).
find_program(ZEQ_QEMU_PATH ${ZEQ_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEQ_QEMU_PATH})
