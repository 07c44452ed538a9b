# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -DNAMESPACE=<ns> -P EmbedBytes.cmake
#
# Writes a C++ source that holds the bytes of INPUT as a std::span<const uint8_t>
# named SYMBOL, so that a file the program needs (the application icon) is part of
# its read-only data.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Forty bytes a line keeps the generated file readable in a debugger.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){40})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
"// Generated from ${INPUT} by cmake/EmbedBytes.cmake; do not edit.
#include <cstdint>
#include <span>

namespace ${NAMESPACE} {
namespace {
const uint8_t kBytes[${size}] = {
${bytes}
};
}  // namespace
extern const std::span<const uint8_t> ${SYMBOL}(kBytes, ${size});
}  // namespace ${NAMESPACE}
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
