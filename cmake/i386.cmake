# 32-bit x86 on an x86-64 Debian host: the host's g++ with -m32 (g++-12-multilib)
# and zlib, OpenSSL and GoogleTest for i386 installed beside the host's through
# multiarch (dpkg --add-architecture i386). The programs run natively.
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_PREFIX_PATH /usr/lib/i386-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
