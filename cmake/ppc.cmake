# 32-bit big-endian PowerPC, cross-built with Debian's powerpc-linux-gnu g++.
# Debian 12 has no powerpc packages: zlib, OpenSSL (libcrypto) and GoogleTest
# are cross-built from Debian's sources into CROSS_SYSROOT by scripts/test-ppc;
# linked statically for qemu-ppc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(CROSS_TRIPLE powerpc-linux-gnu)
if(NOT CROSS_SYSROOT)
  message(FATAL_ERROR "set -DCROSS_SYSROOT=<directory of the cross-built powerpc libraries>")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CROSS_SYSROOT)
set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH ${CROSS_SYSROOT} /usr/${CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc)
# Static libcrypto uses 64-bit atomics, which 32-bit PowerPC takes from libatomic.
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-latomic")
