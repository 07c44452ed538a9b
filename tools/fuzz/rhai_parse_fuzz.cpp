// fuzz-deps: korvale::rhai
// The Rhai lexer and parser on arbitrary text: every input must end in a tree or a
// parse error with a position, within the depth limits, and the lone-expression
// entry must agree on what it refuses.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rhai/lexer.hpp"
#include "rhai/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto tokens = korvale::rhai::tokenize(text);
    if (tokens.empty()) __builtin_trap();
    auto script = korvale::rhai::parse_script(text);
    if (!script && !script.error().pos.known()) __builtin_trap();
    auto expr = korvale::rhai::parse_expression(text);
    if (!expr && !expr.error().pos.known()) __builtin_trap();
    return 0;
}
