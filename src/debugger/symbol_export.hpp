// A machine's store of plain symbol exports: files of "name<TAB>hex address"
// lines. No pages, no source positions; the condition language and the name
// lookups fall back to it after the SLD tables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.hpp"

namespace korvale::debugger {

class SymbolExport {
public:
    // A later line for the same name replaces its address, and for the same address its name.
    std::unordered_map<std::string, uint16_t> by_name;
    std::unordered_map<uint16_t, std::string> by_address;

    bool empty() const { return by_name.empty(); }
    // Exact, case-sensitive lookup by name.
    std::optional<uint16_t> address_of(std::string_view name) const;
    // The name last given to an address.
    const std::string* name_at(uint16_t address) const;

    // Adds the symbol lines of one file's text; display_name names it in errors.
    // On an error the store is left exactly as it was. A text with no symbol line is
    // not an export at all and is refused, naming its first line that is not one.
    Status add_text(std::string_view display_name, std::string_view text);
    // The symbol lines of one file's text as a store of their own, refused as add_text
    // refuses them; `symbol_lines` counts them, a repeated name included.
    struct Parsed;
    static Result<Parsed> parse_text(std::string_view display_name, std::string_view text);

    // Adds everything from another store, its entries winning.
    void merge(const SymbolExport& other);
};

struct SymbolExport::Parsed {
    SymbolExport store;
    size_t symbol_lines = 0;
};

// Reads path and adds its symbols to store; on any error the store is unchanged.
Status load_symbol_file(SymbolExport& store, const std::filesystem::path& path);
// Reads path as an export without adding it anywhere.
Result<SymbolExport::Parsed> read_symbol_file(const std::filesystem::path& path);

}  // namespace korvale::debugger
