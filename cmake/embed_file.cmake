# Script mode: writes OUTPUT, a C++ file holding the bytes of INPUT as tarn_embedded_<NAME>.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n"
     "extern const unsigned char tarn_embedded_${NAME}[];\n"
     "extern const std::size_t tarn_embedded_${NAME}_size;\n"
     "const unsigned char tarn_embedded_${NAME}[] = {\n${bytes}0x00};\n"
     "const std::size_t tarn_embedded_${NAME}_size = ${size};\n")
