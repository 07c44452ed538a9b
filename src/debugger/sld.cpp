/*
 * Turns SLD text into a Symbols value and answers address and name queries on it. load_sld_files
 * reads the files and passes their texts to load_sld, which feeds one Loader line by line, so
 * later files see and may replace what earlier ones stored. Loader::record splits a line on '|'
 * and dispatches on its type field to sources, annotations, labels or the memory model. Only a
 * load that reaches the end hands out its Symbols; an error drops the partial one. The queries
 * depend on the per-address index that add_source maintains, so positions must be stored through
 * it.
 */
#include "debugger/sld.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "debugger/text.hpp"

namespace korvale::debugger {

namespace {

constexpr const char* LOG = "debugger::sld";

// Yields at least one piece, even for empty input, so callers may read element 0 unchecked. Empty
// pieces are kept, which preserves field positions: "a||b" gives "a", "", "b". The pieces are
// views into s and live no longer than its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    for (;;) {
        const size_t at = s.find(sep, pos);
        if (at == std::string_view::npos) {
            out.push_back(s.substr(pos));
            return out;
        }
        out.push_back(s.substr(pos, at - pos));
        pos = at + 1;
    }
}

Error number_error(const std::string& cause, std::string context) { return Error(cause).context(std::move(context)); }

// Reads "line[:col[:col_end]]": "12" has no columns, "12:5" gives the pair 5,5 and "12:5:9" gives
// 5,9. Pieces after the third are ignored. Here n is the line in the SLD text, used only for
// messages.
Result<SourcePos> parse_position(std::string_view file, std::string_view field, size_t n) {
    SourcePos pos{std::string(file), 0, std::nullopt};
    const auto pieces = split(field, ':');
    auto line = text::parse_u32(pieces[0]);
    if (!line) return number_error(line.error(), fmt::format("line {}: bad source line '{}'", n, text::excerpt(pieces[0])));
    pos.line = *line;
    if (pieces.size() >= 2) {
        auto col = text::parse_u32(pieces[1]);
        if (!col) return number_error(col.error(), fmt::format("line {}: bad column '{}'", n, text::excerpt(pieces[1])));
        uint32_t col_end = *col;
        if (pieces.size() >= 3) {
            auto end = text::parse_u32(pieces[2]);
            if (!end) return number_error(end.error(), fmt::format("line {}: bad column '{}'", n, text::excerpt(pieces[2])));
            col_end = *end;
        }
        pos.columns = std::pair{*col, col_end};
    }
    return pos;
}

// The two layers differ: a failed Result is an unreadable number, while an empty optional is a
// negative field such as "-1", meaning no page.
Result<std::optional<uint16_t>> parse_page(std::string_view field, size_t n) {
    auto v = text::parse_i64(field);
    if (!v) return number_error(v.error(), fmt::format("line {}: bad page '{}'", n, text::excerpt(field)));
    if (*v < 0) return std::optional<uint16_t>{};
    return std::optional<uint16_t>{uint16_t(*v)};
}

Result<int64_t> parse_value(std::string_view field, size_t n) {
    auto v = text::parse_i64(field);
    if (!v) return number_error(v.error(), fmt::format("line {}: bad value '{}'", n, text::excerpt(field)));
    return *v;
}

Result<MemoryModel> parse_model(std::string_view data, size_t n) {
    MemoryModel m;
    // The defaults are wiped first, so a key the record omits ends up zero or empty instead of
    // keeping a default value.
    m.slot_addresses.clear();
    m.page_size = 0;
    m.page_count = 0;
    m.slot_count = 0;
    for (std::string_view piece : split(data, ',')) {
        const size_t colon = piece.find(':');
        if (colon == std::string_view::npos) {
            // Splitting on ',' breaks up an address list: "slots.adr:0,8192" arrives as
            // "slots.adr:0" and a bare "8192", which belongs to the same list. Bare pieces that
            // are no number are skipped without an error.
            if (auto v = text::parse_u32(piece)) m.slot_addresses.push_back(uint16_t(*v));
            continue;
        }
        const std::string_view key = piece.substr(0, colon);
        const std::string_view value = piece.substr(colon + 1);
        auto v = text::parse_u32(value);
        // The value is parsed before the key is looked at, so even an unknown key needs a numeric
        // value.
        if (!v) return number_error(v.error(), fmt::format("line {}: bad {} '{}'", n, text::excerpt(key), text::excerpt(value)));
        if (key == "pages.size") m.page_size = *v;
        else if (key == "pages.count") m.page_count = *v;
        else if (key == "slots.count") m.slot_count = *v;
        else if (key == "slots.adr") m.slot_addresses.push_back(uint16_t(*v));
    }
    if (m.page_size == 0) return Error(fmt::format("line {}: Z record has no pages.size: {}", n, text::excerpt(data)));
    return m;
}

struct Loader {
    explicit Loader(const std::vector<SldSource>& s) : sources(s) {}

    Symbols out;
    bool model_set = false;
    size_t model_source = 0;
    // Index of the source that last defined each full name, used to tell a clash between files
    // from a redefinition within one.
    std::unordered_map<std::string, size_t> name_owner;
    const std::vector<SldSource>& sources;

    Status record(size_t src, size_t n, std::string_view line) {
        const auto fields = split(line, '|');
        // Fields 0 to 6 are indexed without further checks below; only the data field, number 7,
        // may be absent.
        if (fields.size() < 7)
            return Error(fmt::format("line {}: expected at least 7 fields, found {}: {}", n, fields.size(), text::excerpt(line)));
        // Parsed ahead of the type, so a malformed position fails the load even for a record type
        // that is otherwise ignored.
        SourcePos pos = TRY(parse_position(fields[0], fields[1], n));
        const std::string_view type = fields[6];
        const std::string_view data = fields.size() >= 8 ? fields[7] : std::string_view{};
        if (type.size() != 1) return ok();
        switch (type[0]) {
            case 'T': {
                const auto [page, address] = TRY(parse_page_and_value(fields[4], fields[5], n));
                const SourceKey key{page, address};
                if (!page) {
                    // Must run before add_source, which overwrites the old position and would
                    // leave nothing to compare. Repeating the same position is harmless; a
                    // different one marks the address for good, as nothing removes it from the
                    // set.
                    auto it = out.sources.find(key);
                    if (it != out.sources.end() && it->second != pos) out.ambiguous.insert(address);
                }
                out.add_source(key, std::move(pos));
                return ok();
            }
            case 'K': {
                const auto [page, address] = TRY(parse_page_and_value(fields[4], fields[5], n));
                out.annotations.push_back({std::string(data), std::move(pos), page, address});
                return ok();
            }
            case 'L': return label(src, n, fields, data, std::move(pos));
            case 'Z': {
                MemoryModel m = TRY(parse_model(data, n));
                // Another file must repeat the same model, slot addresses included, or the load
                // fails. Within one file a later Z record simply replaces the earlier one.
                if (model_set && model_source != src) {
                    const MemoryModel& old = out.model;
                    if (!(m == old))
                        return Error(fmt::format(
                            "line {}: memory model {} byte pages in {} slots does not match {} byte pages in {} "
                            "slots from {}",
                            n, m.page_size, m.slot_count, old.page_size, old.slot_count,
                            sources[model_source].name));
                }
                out.model = std::move(m);
                model_set = true;
                model_source = src;
                return ok();
            }
            default: return ok();
        }
    }

    // Data is "module,main,local,flags...". For example "m,main,loop,+equ" yields the name
    // "m.main.loop" and the flag "equ", so the value is stored as a constant. Pieces from the
    // fourth on count as flags only with a leading '+'.
    Status label(size_t src, size_t n, const std::vector<std::string_view>& fields, std::string_view data,
                 SourcePos pos) {
        const auto pieces = split(data, ',');
        SymbolInfo info;
        info.module = std::string(pieces[0]);
        if (pieces.size() > 1) info.main_label = std::string(pieces[1]);
        if (pieces.size() > 2) info.local_label = std::string(pieces[2]);
        // Such a record is dropped before its value and page are parsed, so bad numbers in it
        // raise no error.
        if (info.module.empty() && info.main_label.empty() && info.local_label.empty()) return ok();
        for (size_t i = 3; i < pieces.size(); ++i)
            if (!pieces[i].empty() && pieces[i][0] == '+') info.flags.emplace_back(pieces[i].substr(1));
        for (const std::string* part : {&info.module, &info.main_label, &info.local_label}) {
            if (part->empty()) continue;
            if (!info.name.empty()) info.name += '.';
            info.name += *part;
        }
        const int64_t value = TRY(parse_value(fields[5], n));
        const std::optional<uint16_t> page = TRY(parse_page(fields[4], n));
        bool equ = false;
        for (const auto& f : info.flags) equ |= f == "equ";
        // A constant keeps the full signed value and drops the page; an address keeps the low 16
        // bits, so -1 becomes 65535.
        info.kind = equ ? SymbolKind::make_constant(value) : SymbolKind::make_address(uint16_t(value), page);
        info.pos = std::move(pos);

        // try_emplace leaves an existing owner alone, so the earlier source can be read before
        // this one takes over. A fresh entry reads back src itself.
        auto [owner, fresh] = name_owner.try_emplace(info.name, src);
        const size_t earlier = owner->second;
        owner->second = src;
        auto existing = out.symbols.find(info.name);
        // Warns only when a different file gave the name another kind, value or page; identical
        // definitions shared by files stay quiet. The check has to precede the insert below, which
        // replaces the old entry.
        if (!fresh && earlier != src && existing != out.symbols.end() && !(existing->second.kind == info.kind))
            logging::warn(LOG, "sld: {} defines {} at somewhere else than {} does; the later definition is used",
                          sources[src].name, info.name, sources[earlier].name);
        // A separate copy, because info, name included, is moved from in the next call.
        std::string key = info.name;
        out.symbols.insert_or_assign(std::move(key), std::move(info));
        return ok();
    }
};

}  // namespace

Result<std::pair<std::optional<uint16_t>, uint16_t>> parse_page_and_value(std::string_view page_field,
                                                                          std::string_view value_field,
                                                                          size_t line) {
    const std::optional<uint16_t> page = TRY(parse_page(page_field, line));
    const int64_t value = TRY(parse_value(value_field, line));
    return std::pair{page, uint16_t(value)};
}

void Symbols::add_source(SourceKey key, SourcePos pos) {
    auto [it, inserted] = sources.insert_or_assign(key, std::move(pos));
    (void)it;
    // Replacing the position of a known key must not raise the count, which stands for distinct
    // page and address pairs. Otherwise source_at would refuse an address that has just one key.
    if (inserted) {
        auto& k = keys_by_address_[key.address];
        ++k.count;
        k.last = key;
    }
}

std::optional<SourcePos> Symbols::source_at(uint16_t address) const {
    if (ambiguous.contains(address)) return std::nullopt;
    auto k = keys_by_address_.find(address);
    // With 0xC000 recorded in pages 5 and 7 the count is 2, and without a page there is no way to
    // choose.
    if (k == keys_by_address_.end() || k->second.count != 1) return std::nullopt;
    auto it = sources.find(k->second.last);
    if (it == sources.end()) return std::nullopt;
    return it->second;
}

std::optional<SourcePos> Symbols::source_at_page(uint16_t page, uint16_t address) const {
    if (auto it = sources.find({page, address}); it != sources.end()) return it->second;
    // For any other page size the page number is not held against the entries: source_at may
    // answer with one from a different page, provided it is the address's only key. With 8192-byte
    // pages only the unpaged entry can stand in.
    if (model.page_size != 8192) return source_at(address);
    if (ambiguous.contains(address)) return std::nullopt;
    if (auto it = sources.find({std::nullopt, address}); it != sources.end()) return it->second;
    return std::nullopt;
}

const SymbolInfo* Symbols::lookup(std::string_view name) const {
    auto it = symbols.find(std::string(name));
    return it == symbols.end() ? nullptr : &it->second;
}

// Scans the whole table, so the cost grows with the number of symbols. An exact page match returns
// at once; unpaged labels are counted to the end, and two or more at the address give null instead
// of an arbitrary pick.
const SymbolInfo* find_label_at(const std::unordered_map<std::string, SymbolInfo>& symbols, uint16_t page,
                                uint16_t address) {
    const SymbolInfo* unpaged = nullptr;
    size_t unpaged_count = 0;
    for (const auto& [name, info] : symbols) {
        // Constants are skipped by type, since their address member is 0 and would otherwise match
        // address 0.
        if (!info.kind.is_address() || info.kind.address != address) continue;
        if (info.kind.page) {
            if (*info.kind.page == page) return &info;
        } else {
            ++unpaged_count;
            unpaged = &info;
        }
    }
    return unpaged_count == 1 ? unpaged : nullptr;
}

Result<Symbols> load_sld(const std::vector<SldSource>& sources) {
    Loader loader(sources);
    for (size_t src = 0; src < sources.size(); ++src) {
        const auto all = text::lines(sources[src].text);
        for (size_t i = 0; i < all.size(); ++i) {
            const std::string_view line = all[i];
            // The blank test comes first because front() needs a non-empty line. Lines starting
            // with '|', such as the version header, are not records.
            if (text::trim(line).empty() || line.front() == '|') continue;
            // Several files load together: the error says which one.
            if (auto st = loader.record(src, i + 1, line); !st) return std::move(st).error().context(sources[src].name);
        }
    }
    // No Z record means out.model still holds the MemoryModel defaults, whose page size is
    // reported here.
    if (!loader.model_set)
        logging::warn(LOG, "SLD has no Z record; assuming {} byte pages", loader.out.model.page_size);
    return std::move(loader.out);
}

Result<Symbols> load_sld_files(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> texts;
    texts.reserve(paths.size());
    for (const auto& p : paths) {
        auto content = text::read_utf8_file(p);
        if (!content) return std::move(content).error().context(fmt::format("failed to read SLD file: {}", p.string()));
        texts.push_back(std::move(*content));
    }
    std::vector<SldSource> sources;
    // SldSource only views its text, so texts must stay alive and unchanged until load_sld
    // returns. The views are taken once every file has been read.
    for (size_t i = 0; i < paths.size(); ++i) sources.push_back({paths[i].string(), texts[i]});
    return load_sld(sources);
}

}  // namespace korvale::debugger
