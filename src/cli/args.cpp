/*
 * Turns process arguments into a typed Cli record in two steps that share the rows of
 * frontend/option_list.inc. parse_command_line() looks each argument up in kOptions, converts its
 * text with convert() and stores the result in a Matches entry, then fills in the defaults.
 * Cli::from_matches() expands the same rows again and copies the entries into the fields by id.
 * Entries and table rows share one index, and the help and error texts read the table too. Bad
 * input comes back as a ParserExit, while an id or type that disagrees with the table aborts the
 * process.
 */
#include "cli/args.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "base/text.hpp"

namespace korvale::cli {

namespace {

using K = OptionKind;
using T = ValueType;

// The rows of frontend/option_list.inc are made of these; the id is the row's field.
constexpr OptionSpec value(std::string_view long_name, std::string_view value_name, T type, std::string_view help) {
    // The initializers follow the member order of OptionSpec, so a member added or moved there has
    // to be matched here and in flag(). The bounds start as 0 and 0, so a numeric row needs
    // with_bounds() to accept more than zero.
    return OptionSpec{{}, long_name, {}, value_name, K::Value, type, {}, {}, 0, 0, {}, help};
}
constexpr OptionSpec flag(std::string_view long_name, std::string_view help) {
    return OptionSpec{{}, long_name, {}, {}, K::Flag, T::None, {}, {}, 0, 0, {}, help};
}
// The builders take the spec by value and return the changed copy, which lets a row nest them
// inside one expression.
constexpr OptionSpec with_id(std::string_view id, OptionSpec s) {
    s.id = id;
    return s;
}
constexpr OptionSpec with_aliases(OptionSpec s, std::string_view a, std::string_view b = {}) {
    s.aliases[0] = a;
    s.aliases[1] = b;
    return s;
}
constexpr OptionSpec with_bounds(OptionSpec s, uint32_t lo, uint32_t hi) {
    s.lo = lo;
    s.hi = hi;
    return s;
}
constexpr OptionSpec with_default(OptionSpec s, std::string_view d) {
    s.default_text = d;
    return s;
}
constexpr OptionSpec with_kind(OptionSpec s, OptionKind k) {
    s.kind = k;
    return s;
}
// Names the entry that parse_command_line() resets when this flag is given. The text must be an id
// from the table, since an unknown one aborts in index_of().
constexpr OptionSpec overriding(OptionSpec s, std::string_view other) {
    s.overrides = other;
    return s;
}
// Zero or one value; given bare it takes the bare text.
constexpr OptionSpec optional_value(OptionSpec s, std::string_view bare) {
    s.kind = K::OptionalValue;
    s.bare_text = bare;
    return s;
}

constexpr uint32_t kU8 = 0xFF, kU16 = 0xFFFF, kU32 = 0xFFFFFFFF;

// The four numeric defaults are the decimal text of typed constants, so that help
// and the parsed value cannot drift apart.
constexpr uint16_t kDefaultHdpPort = 11001;
constexpr uint32_t kDefaultPcTraceFrom = 0;
constexpr uint32_t kDefaultPcTraceTo = 4294967295u;
constexpr uint32_t kDefaultScreenshotFrames = 600;
// Changing one of these constants stops the build until this check is changed as well.
static_assert(kDefaultHdpPort == 11001 && kDefaultPcTraceFrom == 0 && kDefaultPcTraceTo == kU32 &&
              kDefaultScreenshotFrames == 600);

// Both macros build the same kind of row here. The field name is turned into text and becomes the
// id, and from_matches() makes its ids the same way, so the two cannot differ in spelling.
const OptionSpec kOptions[] = {
#define RESOLVED(field, type, row) with_id(#field, row),
#define TAKEN(field, type, row) with_id(#field, row),
#include "frontend/option_list.inc"
#undef RESOLVED
#undef TAKEN
};

constexpr size_t kOptionCount = std::size(kOptions);
static_assert(kOptionCount == 57);

// The index is valid for kOptions and for the entries of Matches alike. find_option() is the
// lookup to use when an id may be unknown, as it returns null instead of aborting.
size_t index_of(std::string_view id) {
    for (size_t i = 0; i < kOptionCount; ++i)
        if (kOptions[i].id == id) return i;
    // An id that is not in the table is a programming error, never input.
    std::fprintf(stderr, "no command-line argument with the id `%.*s`\n", int(id.size()), id.data());
    std::abort();
}

const OptionSpec* find_long(std::string_view name) {
    for (const auto& s : kOptions) {
        // The positional has an empty long name, and an argument such as "--=x" yields an empty
        // name, so without this skip the two would match. The test for empty aliases below guards
        // against the same case.
        if (s.kind == K::Positional) continue;
        if (s.long_name == name) return &s;
        for (auto a : s.aliases)
            if (!a.empty() && a == name) return &s;
    }
    return nullptr;
}

// An empty span means the type is not an enumeration. help_text() relies on that to leave out the
// possible values, and convert() uses the same tables for parsing and for its error text.
std::span<const EnumValue> enum_values(ValueType t) {
    switch (t) {
        case T::Machine: return machine_values();
        case T::TapeMode: return tape_mode_values();
        case T::DebugProtocol: return debug_protocol_values();
        case T::Esp: return esp_values();
        case T::VideoOutput: return video_output_values();
        case T::NexRoute: return nex_route_values();
        case T::Board: return board_values();
        default: return {};
    }
}

// How help and errors name an argument: "--machine <MACHINE>", "--auto-keys [<AUTO_KEYS>]", "[FILE]".
std::string display_name(const OptionSpec& s) {
    switch (s.kind) {
        case K::Positional: return fmt::format("[{}]", s.value_name);
        case K::Flag: return fmt::format("--{}", s.long_name);
        case K::OptionalValue: return fmt::format("--{} [<{}>]", s.long_name, s.value_name);
        default: return fmt::format("--{} <{}>", s.long_name, s.value_name);
    }
}

constexpr std::string_view kUsageLine = "Usage: korvale [OPTIONS] [FILE]";

// to_stdout keeps its default of false, so the text goes to standard error.
ParserExit error_exit(std::string_view message, bool with_usage = true) {
    ParserExit e;
    e.status = 2;
    e.text = fmt::format("error: {}\n", message);
    if (with_usage) e.text += fmt::format("\n{}\n\nFor more information, try '--help'.\n", kUsageLine);
    return e;
}

std::string possible_values_list(std::span<const EnumValue> values) {
    std::string out;
    for (const auto& v : values) {
        if (!out.empty()) out += ", ";
        out += v.name;
    }
    return out;
}

// Turns one value text into the option's typed value.
std::variant<Value, ParserExit> convert(const OptionSpec& s, const std::string& text) {
    // Argument bytes need not be valid UTF-8, so the offending text passes through utf8_lossy()
    // before it is put into a message.
    auto invalid = [&](const ValueError& e) -> ParserExit {
        switch (e.kind) {
            case ValueError::Kind::InvalidUtf8: return error_exit("invalid UTF-8 was detected");
            case ValueError::Kind::PossibleValues:
                return error_exit(fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]",
                                              text::utf8_lossy(text), display_name(s),
                                              possible_values_list(enum_values(s.type))));
            case ValueError::Kind::Reason: break;
        }
        return error_exit(
            fmt::format("invalid value '{}' for '{}': {}", text::utf8_lossy(text), display_name(s), e.reason));
    };
    // The type_identity argument only carries the enum type E. The result of parse_enum() is cast
    // straight to E, so the table that enum_values() returns for this type must hold the values of
    // that same enum.
    auto enumerated = [&]<class E>(std::type_identity<E>) -> std::variant<Value, ParserExit> {
        auto v = parse_enum(enum_values(s.type), text);
        if (!v) return invalid(v.error());
        return Value(std::in_place_type<E>, static_cast<E>(*v));
    };
    // Each case names its variant alternative explicitly, because typed() later asks for exactly
    // that type and aborts on another one. A new ValueType needs a case here and a Cli field of
    // the matching type.
    switch (s.type) {
        // A flag reaches this with empty text, since being given at all is what makes it true.
        case T::None: return Value(std::in_place_type<bool>, true);
        // Any bytes are accepted and the file need not exist; ExistingPath is the type that goes
        // through a check.
        case T::Path: return Value(std::in_place_type<std::filesystem::path>, text);
        case T::Text:
            if (!text::is_valid_utf8(text)) return invalid({ValueError::Kind::InvalidUtf8, {}});
            return Value(std::in_place_type<std::string>, text);
        case T::Board: {
            if (!text::is_valid_utf8(text)) return invalid({ValueError::Kind::InvalidUtf8, {}});
            auto v = parse_enum(board_values(), text);
            if (!v) return invalid(v.error());
            // The table lookup only validates the name. The value stored is the text as typed, not
            // an enum.
            return Value(std::in_place_type<std::string>, text);
        }
        case T::Machine: return enumerated(std::type_identity<MachineKind>{});
        case T::TapeMode: return enumerated(std::type_identity<TapeMode>{});
        case T::DebugProtocol: return enumerated(std::type_identity<DebugProtocol>{});
        case T::Esp: return enumerated(std::type_identity<EspEndpointKind>{});
        case T::VideoOutput: return enumerated(std::type_identity<VideoOutput>{});
        case T::NexRoute: return enumerated(std::type_identity<NexRoute>{});
        case T::Ip: {
            auto v = parse_ip_address(text);
            if (!v) return invalid(v.error());
            return Value(std::in_place_type<IpAddress>, *v);
        }
        case T::ExistingPath: {
            auto v = parse_existing_path(text);
            if (!v) return invalid(v.error());
            return Value(std::in_place_type<std::filesystem::path>, *v);
        }
        case T::Address: {
            auto v = parse_cli_address(text);
            if (!v) return invalid(v.error());
            return Value(std::in_place_type<uint16_t>, *v);
        }
        case T::U8:
        case T::U16:
        case T::U32: {
            // The row's upper bound must fit the type, because the casts below drop higher bits:
            // with a bound above 255, a U8 given as 300 would be stored as 44.
            auto v = parse_bounded(text, s.lo, s.hi);
            if (!v) return invalid(v.error());
            if (s.type == T::U8) return Value(std::in_place_type<uint8_t>, static_cast<uint8_t>(*v));
            if (s.type == T::U16) return Value(std::in_place_type<uint16_t>, static_cast<uint16_t>(*v));
            return Value(std::in_place_type<uint32_t>, static_cast<uint32_t>(*v));
        }
    }
    // Every current ValueType returns above, so this is reached only by a value that has no case.
    return error_exit("internal error: unknown value type");
}

// An argument that the parser reads as an option rather than as a value: "--x",
// "-h", "-V"; a lone "-" and a negative number stay values.
bool looks_like_option(const std::string& a) {
    if (a.size() < 2 || a[0] != '-') return false;
    // Only the character after the dash is tested, so "-5x" counts as a value just like "-5".
    if (a[1] >= '0' && a[1] <= '9') return false;
    return true;
}

ParserExit help_exit() { return ParserExit{0, help_text(), true}; }

}  // namespace

std::span<const OptionSpec> option_table() { return kOptions; }

const OptionSpec* find_option(std::string_view id) {
    for (const auto& s : kOptions)
        if (s.id == id) return &s;
    return nullptr;
}

// One entry per table row, created up front, so entry() can index without a size check and
// references to entries stay valid during parsing.
Matches::Matches() : entries_(kOptionCount) {}

const Matches::Entry& Matches::entry(std::string_view id) const { return entries_[index_of(id)]; }
Matches::Entry& Matches::entry(std::string_view id) { return entries_[index_of(id)]; }

bool Matches::present(std::string_view id) const { return entry(id).present; }

bool Matches::from_command_line(std::string_view id) const {
    const Entry& e = entry(id);
    // present alone is not enough: after parsing, each flag and each option with a default is
    // present even if the user typed nothing.
    return e.present && e.source == ValueSource::CommandLine;
}

bool Matches::flag(std::string_view id) const {
    const Entry& e = entry(id);
    if (!e.present || e.values.empty()) return false;
    // A value of another type gives a null pointer and so false, unlike typed(), which aborts.
    const bool* b = std::get_if<bool>(&e.values.front());
    return b && *b;
}

ParserExit command_error(std::string_view message) { return error_exit(message); }

ParserExit missing_required_error(std::string_view message) { return error_exit(message, false); }

std::string version_output(std::string_view version_text) { return fmt::format("{} {}\n", kCommandName, version_text); }

std::string help_text() {
    std::string out = fmt::format("{}\n\n{}\n\nArguments:\n", kAbout, kUsageLine);
    auto describe = [&](const OptionSpec& s) {
        out += s.kind == K::Positional ? fmt::format("  {}\n", display_name(s))
                                       : fmt::format("      {}\n", display_name(s));
        out += fmt::format("          {}\n", s.help);
        const auto values = enum_values(s.type);
        // The first value decides the layout for the whole list, so an enum table should give help
        // for all its values or for none.
        const bool with_help = !values.empty() && !values.front().help.empty();
        if (with_help) {
            out += "\n          Possible values:\n";
            for (const auto& v : values) out += fmt::format("          - {}: {}\n", v.name, v.help);
        } else if (!values.empty()) {
            out += fmt::format("\n          [possible values: {}]\n", possible_values_list(values));
        }
        if (!s.default_text.empty()) out += fmt::format("\n          [default: {}]\n", s.default_text);
        out += "\n";
    };
    for (const auto& s : kOptions)
        if (s.kind == K::Positional) describe(s);
    out += "Options:\n";
    for (const auto& s : kOptions)
        if (s.kind != K::Positional) describe(s);
    // These two are written by hand because parse_command_line() handles them itself, without a
    // table row.
    out += "  -h, --help\n          Print help\n\n  -V, --version\n          Print version\n";
    return out;
}

// Arguments are taken from left to right and the first error, help or version request ends the
// parse, so nothing after it is examined.
std::variant<Matches, ParserExit> parse_command_line(std::span<const std::string> args,
                                                     std::string_view version_text) {
    Matches m;
    bool only_positionals = false;
    // Every loop here advances through a finite argument list.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!only_positionals && arg == "--") {
            only_positionals = true;
            continue;
        }
        if (!only_positionals && arg.starts_with("--")) {
            std::string_view name = std::string_view(arg).substr(2);
            std::optional<std::string> attached;
            // The split is at the first '=', so "--name=a=b" gives the value "a=b", and "--name="
            // gives an empty value, which still counts as attached.
            if (size_t eq = name.find('='); eq != std::string_view::npos) {
                attached = std::string(name.substr(eq + 1));
                name = name.substr(0, eq);
            }
            // Only the plain spelling is caught here; "--help=x" goes on to the table lookup like
            // other names.
            if (!attached && name == "help") return help_exit();
            if (!attached && name == "version") return ParserExit{0, version_output(version_text), true};
            const OptionSpec* spec = find_long(name);
            if (!spec)
                return error_exit(fmt::format("unexpected argument '{}' found", text::utf8_lossy(arg)));
            Matches::Entry& e = m.entry(spec->id);
            const bool repeatable = spec->kind == K::List;
            // An alias leads to the same entry as the long name, so giving both forms of one
            // option also counts as a repeat.
            if (e.present && !repeatable)
                return error_exit(fmt::format("the argument '{}' cannot be used multiple times", display_name(*spec)));
            std::string text;
            if (spec->kind == K::Flag) {
                if (attached)
                    return error_exit(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                                  text::utf8_lossy(*attached), display_name(*spec)));
                if (!spec->overrides.empty()) {
                    Matches::Entry& other = m.entry(spec->overrides);
                    // The other entry goes back to absent, as if it had never been typed. If it is
                    // a flag, the defaults at the end then set it to false.
                    other = Matches::Entry{};
                }
            } else if (attached) {
                // This form takes the text unchecked for a leading dash, so "--name=-x" works
                // where "--name -x" is refused.
                text = *attached;
            } else if (spec->kind == K::OptionalValue) {
                // The next argument is taken whenever it does not look like an option. A bare
                // option directly before FILE therefore takes FILE as its value; another option or
                // "--" in between prevents that.
                if (i + 1 < args.size() && !looks_like_option(args[i + 1]) && !(args[i + 1] == "--"))
                    text = args[++i];
                else
                    text = std::string(spec->bare_text);
            } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
                text = args[++i];
            } else {
                return error_exit(
                    fmt::format("a value is required for '{}' but none was supplied", display_name(*spec)));
            }
            auto v = convert(*spec, text);
            if (auto* exit = std::get_if<ParserExit>(&v)) return std::move(*exit);
            if (!e.present) e.values.clear();
            e.present = true;
            e.source = ValueSource::CommandLine;
            // A List option adds one value per occurrence here; the repeat check above holds other
            // kinds to a single value.
            e.values.push_back(std::move(std::get<Value>(v)));
            continue;
        }
        // Short options are matched whole, so a combined "-hV" is an error. After "--" this test
        // is skipped and a name starting with a dash can be given as FILE.
        if (!only_positionals && looks_like_option(arg)) {
            if (arg == "-h") return help_exit();
            if (arg == "-V") return ParserExit{0, version_output(version_text), true};
            return error_exit(fmt::format("unexpected argument '{}' found", text::utf8_lossy(arg)));
        }
        const OptionSpec& file = kOptions[index_of("file")];
        Matches::Entry& e = m.entry(file.id);
        // There is room for one positional, so a second one is reported as unexpected, even after
        // "--".
        if (e.present) return error_exit(fmt::format("unexpected argument '{}' found", text::utf8_lossy(arg)));
        auto v = convert(file, arg);
        if (auto* exit = std::get_if<ParserExit>(&v)) return std::move(*exit);
        e.present = true;
        e.source = ValueSource::CommandLine;
        e.values.push_back(std::move(std::get<Value>(v)));
    }
    // Defaults for what was not given, marked as such so that start-up can tell.
    for (const auto& s : kOptions) {
        Matches::Entry& e = m.entry(s.id);
        if (e.present) continue;
        if (s.kind == K::Flag) {
            e.present = true;
            e.source = ValueSource::Default;
            e.values = {Value(std::in_place_type<bool>, false)};
        } else if (!s.default_text.empty()) {
            // Default texts pass through the same conversion as typed ones, so a default that
            // breaks its own row's bounds or enum table ends the parse with an error.
            auto v = convert(s, std::string(s.default_text));
            if (auto* exit = std::get_if<ParserExit>(&v)) return std::move(*exit);
            e.present = true;
            e.source = ValueSource::Default;
            e.values = {std::move(std::get<Value>(v))};
        }
    }
    return m;
}

// ---- Conversion into Cli -----------------------------------------------------------

namespace {

// V has to be one of the alternatives of Value, otherwise std::get_if does not compile. A field of
// the wrong listed type is only noticed here, at run time.
template <class V>
const V& typed(std::string_view id, const Value& v) {
    const V* p = std::get_if<V>(&v);
    if (!p) {
        // The table and the record disagree: a programming error, not input.
        std::fprintf(stderr,
                     "Mismatch between definition and access of `%.*s`. Could not downcast to the field's type "
                     "(the stored value has type index %zu)\n",
                     int(id.size()), id.data(), v.index());
        std::abort();
    }
    return *p;
}

// An always-present field.
template <class V>
std::optional<ParserExit> take(const Matches& m, std::string_view id, V& out) {
    const auto& e = m.entry(id);
    if (!e.present || e.values.empty())
        return missing_required_error(fmt::format("the following required argument was not provided: {}", id));
    out = typed<V>(id, e.values.front());
    return std::nullopt;
}

// Overload resolution prefers this and the vector form below for such fields, as they are more
// specialized than the plain V form. An absent entry leaves the field empty and is not an error.
template <class V>
std::optional<ParserExit> take(const Matches& m, std::string_view id, std::optional<V>& out) {
    const auto& e = m.entry(id);
    if (e.present && !e.values.empty()) out = typed<V>(id, e.values.front());
    return std::nullopt;
}

// Copies the values in the order they were typed; an absent entry leaves the vector empty.
template <class V>
std::optional<ParserExit> take(const Matches& m, std::string_view id, std::vector<V>& out) {
    const auto& e = m.entry(id);
    if (e.present)
        for (const auto& v : e.values) out.push_back(typed<V>(id, v));
    return std::nullopt;
}

}  // namespace

std::variant<Cli, ParserExit> Cli::from_matches(const Matches& m) {
    Cli c;
// Each row becomes one take() call, with the overload chosen by the field's type. The first error
// returns at once and the partly filled record is dropped.
#define RESOLVED(field, type, row) \
    if (auto e = take(m, #field, c.field)) return std::move(*e);
#define TAKEN RESOLVED
#include "frontend/option_list.inc"
#undef RESOLVED
#undef TAKEN
    return c;
}

bool is_flat_image(const std::filesystem::path& image) {
    const std::string name = image.filename().string();
    const size_t dot = name.rfind('.');
    // A name without a dot, or with its only dot in front, has no extension: ".nex" is flat, while
    // "game.v2.NEX" ends in "nex" and is not. Using the file name alone keeps dots in directory
    // names out of this.
    if (dot == std::string::npos || dot == 0) return true;
    const std::string ext = text::to_lower(std::string_view(name).substr(dot + 1));
    for (std::string_view known : {"nex", "sna", "snx", "z80", "txi", "hex"})
        if (ext == known) return false;
    return true;
}

std::string flat_image_error(const std::filesystem::path& image) {
    return fmt::format("{} is a flat image with no load address: give it with --image-org", image.string());
}

}  // namespace korvale::cli
