# 32-bit targets: 64-bit file offsets (files of 2 GiB and more, readdir on
# file systems with 64-bit directory cookies) and a 64-bit time_t (dates past
# 2038), in every translation unit.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
endif()
