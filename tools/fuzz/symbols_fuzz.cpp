// fuzz-deps: korvale::debugger
// The plain symbol export reader on arbitrary text: a failed load must leave the store alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "debugger/symbol_export.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvale::debugger::SymbolExport store;
    if (!store.add_text("seed", "seed\t1234\n")) std::abort();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!store.add_text("fuzz.sym", text) && (store.by_name.size() != 1 || store.by_address.size() != 1)) std::abort();
    return 0;
}
