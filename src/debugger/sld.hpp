// SLD source-level debug files: which source line produced the instruction at an
// address, where labels are defined and what they are worth, the target's memory
// paging and the source comments that carry debugger annotations. Several files
// load together into one Symbols value, all or nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace korvale::debugger {

struct MemoryModel {
    std::vector<uint16_t> slot_addresses{0x0000, 0x2000, 0x4000, 0x6000, 0x8000, 0xA000, 0xC000, 0xE000};
    uint32_t page_size = 8192;
    uint32_t page_count = 256;
    uint32_t slot_count = 8;

    friend bool operator==(const MemoryModel&, const MemoryModel&) = default;
};

struct SourcePos {
    std::string file;
    uint32_t line = 0;
    std::optional<std::pair<uint32_t, uint32_t>> columns;  // col, col_end

    friend bool operator==(const SourcePos&, const SourcePos&) = default;
};

struct SourceKey {
    std::optional<uint16_t> page;
    uint16_t address = 0;

    friend bool operator==(const SourceKey&, const SourceKey&) = default;
};

struct SourceKeyHash {
    size_t operator()(const SourceKey& k) const {
        return std::hash<uint64_t>()(uint64_t(k.address) | (k.page ? (uint64_t(*k.page) + 1) << 16 : 0));
    }
};

struct SymbolKind {
    enum class Type : uint8_t { Address, Constant } type = Type::Address;
    uint16_t address = 0;             // Address
    std::optional<uint16_t> page;     // Address
    int64_t value = 0;                // Constant

    static SymbolKind make_address(uint16_t a, std::optional<uint16_t> p) { return {Type::Address, a, p, 0}; }
    static SymbolKind make_constant(int64_t v) { return {Type::Constant, 0, std::nullopt, v}; }
    bool is_address() const { return type == Type::Address; }

    friend bool operator==(const SymbolKind& a, const SymbolKind& b) {
        if (a.type != b.type) return false;
        return a.type == Type::Address ? a.address == b.address && a.page == b.page : a.value == b.value;
    }
};

struct SymbolInfo {
    std::string name;         // the non-empty name parts joined with "."
    std::string module;
    std::string main_label;
    std::string local_label;
    std::vector<std::string> flags;  // without their leading "+"
    SourcePos pos;
    SymbolKind kind;

    friend bool operator==(const SymbolInfo&, const SymbolInfo&) = default;
};

struct SourceAnnotation {
    std::string text;  // the record's data field as written
    SourcePos pos;
    std::optional<uint16_t> page;
    uint16_t address = 0;
};

// One named SLD text to parse.
struct SldSource {
    std::string name;
    std::string_view text;
};

class Symbols {
public:
    MemoryModel model;
    std::vector<SourceAnnotation> annotations;
    std::unordered_map<std::string, SymbolInfo> symbols;
    std::unordered_map<SourceKey, SourcePos, SourceKeyHash> sources;
    std::unordered_set<uint16_t> ambiguous;  // unpaged addresses placed at two different positions

    // The position of an address whatever its page: none when it is ambiguous or when
    // entries of several pages (or none) hold it.
    std::optional<SourcePos> source_at(uint16_t address) const;
    // The position of an address in a page, falling back to the unpaged entry.
    std::optional<SourcePos> source_at_page(uint16_t page, uint16_t address) const;
    // Exact, case-sensitive lookup of a full name.
    const SymbolInfo* lookup(std::string_view name) const;

    // Stores a "T" position; used by the reader. Keeps the per-address key index current.
    void add_source(SourceKey key, SourcePos pos);

private:
    struct AddressKeys {
        uint32_t count = 0;  // distinct keys with this address
        SourceKey last;      // the only one when count is 1
    };
    std::unordered_map<uint16_t, AddressKeys> keys_by_address_;
};

// Parses the sources together, in order, into one Symbols. The first error ends the load.
Result<Symbols> load_sld(const std::vector<SldSource>& sources);
// Reads each file whole as UTF-8 and parses them together.
Result<Symbols> load_sld_files(const std::vector<std::filesystem::path>& paths);

// Fields 4 and 5 of a "T" or "K" record: a page that is present when zero or more, and
// the low 16 bits of the value.
Result<std::pair<std::optional<uint16_t>, uint16_t>> parse_page_and_value(std::string_view page_field,
                                                                          std::string_view value_field,
                                                                          size_t line);

// The label at an address in a page: one with that page, else the only unpaged one.
const SymbolInfo* find_label_at(const std::unordered_map<std::string, SymbolInfo>& symbols, uint16_t page,
                                uint16_t address);

}  // namespace korvale::debugger
