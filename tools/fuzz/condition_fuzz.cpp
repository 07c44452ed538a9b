// fuzz-deps: korvale::debugger
// The condition compiler on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "debugger/condition.hpp"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)korvale::debugger::Condition::compile(text);
    return 0;
}
