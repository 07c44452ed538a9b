#include "debugger/symbol_export.hpp"

#include <fmt/format.h>

#include "debugger/text.hpp"

namespace korvale::debugger {

std::optional<uint16_t> SymbolExport::address_of(std::string_view name) const {
    auto it = by_name.find(std::string(name));
    if (it == by_name.end()) return std::nullopt;
    return it->second;
}

const std::string* SymbolExport::name_at(uint16_t address) const {
    auto it = by_address.find(address);
    return it == by_address.end() ? nullptr : &it->second;
}

void SymbolExport::merge(const SymbolExport& other) {
    for (const auto& [name, address] : other.by_name) by_name[name] = address;
    for (const auto& [address, name] : other.by_address) by_address[address] = name;
}

Status SymbolExport::add_text(std::string_view display_name, std::string_view file_text) {
    // A file is taken whole or not at all: its lines go into a fresh store first.
    SymbolExport fresh;
    const auto all = text::lines(file_text);
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string_view line = text::trim(all[i]);
        if (line.empty() || line.front() == ';') continue;
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        const std::string_view name = text::trim(line.substr(0, tab));
        const std::string_view address_part = text::trim(line.substr(tab + 1));
        if (name.empty() || address_part.empty()) continue;
        std::string_view digits = address_part;
        if (digits.front() == '$') digits.remove_prefix(1);
        auto value = text::parse_unsigned(digits, 16, 0xFFFF);
        if (!value)
            return Error(value.error()).context(
                fmt::format("{}:{}: invalid address '{}'", display_name, i + 1, text::excerpt(address_part)));
        const auto address = uint16_t(*value);
        fresh.by_address[address] = std::string(name);
        fresh.by_name[std::string(name)] = address;
    }
    merge(fresh);
    return ok();
}

Status load_symbol_file(SymbolExport& store, const std::filesystem::path& path) {
    const std::string shown = path.string();
    auto content = text::read_utf8_file(path);
    if (!content) return std::move(content).error().context(fmt::format("failed to read symbol file: {}", shown));
    return store.add_text(shown, *content);
}

}  // namespace korvale::debugger
