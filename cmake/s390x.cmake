# 64-bit big-endian s390x, cross-built with Debian's s390x-linux-gnu g++.
# zlib, OpenSSL and GoogleTest come from Debian's s390x packages unpacked into
# CROSS_SYSROOT (not installed: their versions may differ from the host's);
# linked statically, so that qemu-s390x and a chroot need no target libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CROSS_TRIPLE s390x-linux-gnu)
if(NOT CROSS_SYSROOT)
  message(FATAL_ERROR "set -DCROSS_SYSROOT=<directory of the unpacked s390x packages>")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CROSS_SYSROOT)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH ${CROSS_SYSROOT} /usr/${CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE ${CROSS_TRIPLE})
# Debian's per-architecture headers (openssl/configuration.h, zconf.h).
set(CMAKE_CXX_FLAGS_INIT "-isystem ${CROSS_SYSROOT}/usr/include/${CROSS_TRIPLE}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
