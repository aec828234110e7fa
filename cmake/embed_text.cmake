# Turns a text file into a C++ header holding it as a string constant.
file(READ "${IN}" content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#pragma once\nstatic const char kTrustFileText[] = {${bytes} 0};\n")
