#include "debugger/symbol_export.hpp"

#include <fmt/format.h>

#include "debugger/text.hpp"

namespace korvale::debugger {

namespace {

// A line of a file that may be binary, cut short and with its control characters
// shown as '?', so the message stays one readable line.
std::string shown_line(std::string_view line) {
    std::string out = text::excerpt(line);
    for (char& c : out)
        if (uint8_t(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

}  // namespace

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

Result<SymbolExport::Parsed> SymbolExport::parse_text(std::string_view display_name, std::string_view file_text) {
    Parsed parsed;
    SymbolExport& fresh = parsed.store;
    // The first line that holds something but is no symbol line: shown when the file
    // turns out to hold no symbol at all, as a file that is no export does.
    std::optional<size_t> first_other;
    const auto all = text::lines(file_text);
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string_view line = text::trim(all[i]);
        if (line.empty() || line.front() == ';') continue;
        const size_t tab = line.find('\t');
        const std::string_view name = tab == std::string_view::npos ? std::string_view() : text::trim(line.substr(0, tab));
        const std::string_view address_part =
            tab == std::string_view::npos ? std::string_view() : text::trim(line.substr(tab + 1));
        if (name.empty() || address_part.empty()) {
            if (!first_other) first_other = i;
            continue;
        }
        std::string_view digits = address_part;
        if (digits.front() == '$') digits.remove_prefix(1);
        auto value = text::parse_unsigned(digits, 16, 0xFFFF);
        if (!value)
            return Error(value.error()).context(
                fmt::format("{}:{}: invalid address '{}'", display_name, i + 1, text::excerpt(address_part)));
        const auto address = uint16_t(*value);
        fresh.by_address[address] = std::string(name);
        fresh.by_name[std::string(name)] = address;
        ++parsed.symbol_lines;
    }
    if (parsed.symbol_lines == 0) {
        if (!first_other) return Error(fmt::format("{}: no symbols in it", display_name));
        return Error(fmt::format("{}:{}: not an SLD file or a symbol export: '{}' is not a symbol line (name, a "
                                 "tab, a hexadecimal address)",
                                 display_name, *first_other + 1, shown_line(text::trim(all[*first_other]))));
    }
    return parsed;
}

Status SymbolExport::add_text(std::string_view display_name, std::string_view file_text) {
    // A file is taken whole or not at all: its lines go into a fresh store first.
    const Parsed parsed = TRY(parse_text(display_name, file_text));
    merge(parsed.store);
    return ok();
}

Result<SymbolExport::Parsed> read_symbol_file(const std::filesystem::path& path) {
    const std::string shown = path.string();
    auto content = text::read_utf8_file(path);
    if (!content) return std::move(content).error().context(fmt::format("failed to read symbol file: {}", shown));
    return SymbolExport::parse_text(shown, *content);
}

Status load_symbol_file(SymbolExport& store, const std::filesystem::path& path) {
    const std::string shown = path.string();
    auto content = text::read_utf8_file(path);
    if (!content) return std::move(content).error().context(fmt::format("failed to read symbol file: {}", shown));
    return store.add_text(shown, *content);
}

}  // namespace korvale::debugger
