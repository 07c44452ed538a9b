// The command line: one table of the 56 arguments (55 long options and the
// positional FILE, listed in frontend/option_list.inc), the parser that reads the process arguments against it and
// keeps, for every value, whether it was typed or came from a default, the help and
// version texts made from the same table, and the `Cli` record of a parsed line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/option_types.hpp"

namespace korvale::cli {

inline constexpr std::string_view kCommandName = "Korvale";  // shown with the version
inline constexpr std::string_view kUsageName = "korvale";    // named in usage and errors
inline constexpr std::string_view kAbout = "ZX Spectrum Next emulator + developer tooling";

enum class OptionKind : uint8_t {
    Value,          // exactly one value, given once
    List,           // one value per occurrence, repeatable, kept in order
    Flag,           // no value, given once
    OptionalValue,  // zero or one value; bare it takes its bare value
    Positional,     // the FILE
};

enum class ValueType : uint8_t {
    None,  // flags
    Path,
    Text,
    Machine,
    TapeMode,
    DebugProtocol,
    Esp,
    VideoOutput,
    NexRoute,
    Board,
    Ip,
    U8,
    U16,
    U32,
    ExistingPath,
    Address,
};

struct OptionSpec {
    std::string_view id;          // the Cli field it fills
    std::string_view long_name;   // without "--"; empty for the positional
    std::string_view aliases[2];  // hidden long names
    std::string_view value_name;  // empty for flags
    OptionKind kind;
    ValueType type;
    std::string_view default_text;  // empty for none
    std::string_view bare_text;     // the optional value's bare value
    uint32_t lo = 0, hi = 0;        // integer bounds, inclusive
    std::string_view overrides;     // the id this flag removes when given later
    std::string_view help;
};

// Every argument in declaration order (the order of help and of Cli).
std::span<const OptionSpec> option_table();
const OptionSpec* find_option(std::string_view id);

// One typed value. Flags hold `true`; enumerations hold their variant.
using Value = std::variant<bool, std::string, std::filesystem::path, uint8_t, uint16_t, uint32_t, MachineKind,
                           TapeMode, DebugProtocol, EspEndpointKind, VideoOutput, NexRoute, IpAddress>;

enum class ValueSource : uint8_t { Default, CommandLine };

// The parser's result: per argument id, whether it is present, where its values
// came from, and the values in command-line order.
class Matches {
public:
    struct Entry {
        bool present = false;
        ValueSource source = ValueSource::Default;
        std::vector<Value> values;
    };

    Matches();
    bool present(std::string_view id) const;
    // Given on the command line, as opposed to a parser default (or absent).
    bool from_command_line(std::string_view id) const;
    // The value of a flag; false when absent.
    bool flag(std::string_view id) const;
    const Entry& entry(std::string_view id) const;
    Entry& entry(std::string_view id);

private:
    std::vector<Entry> entries_;  // parallel to option_table()
};

// How the parser ends the process instead of returning matches: help or version
// text on standard output with status 0, or an error on standard error with status 2.
struct ParserExit {
    int status = 2;
    std::string text;
    bool to_stdout = false;
};

// Parses the arguments (the first is the program path) against the table.
// version_text is what -V/--version shows after the command name.
std::variant<Matches, ParserExit> parse_command_line(std::span<const std::string> args,
                                                     std::string_view version_text);

// A command-line error raised after parsing, with its own message, reported like an
// invalid value: the message and the usage lines; status 2.
ParserExit command_error(std::string_view message);
// The error of a missing always-present value: exactly the text, no usage; status 2.
ParserExit missing_required_error(std::string_view message);

std::string help_text();
std::string version_output(std::string_view version_text);

// The command line after parsing: one field per argument id, in table order.
struct Cli {
#define RESOLVED(field, type, row) type field{};
#define TAKEN(field, type, row) type field{};
#include "frontend/option_list.inc"
#undef RESOLVED
#undef TAKEN

    // Moves the matches into the record, field by field in declaration order. An
    // always-present field without a value is the missing-required error.
    static std::variant<Cli, ParserExit> from_matches(const Matches& matches);
};

// "<path> is a flat image with no load address: give it with --image-org".
std::string flat_image_error(const std::filesystem::path& image);
// An image the test runner loads at --image-org: any extension (or none) other than
// nex, sna, snx, z80, txi and hex, compared without case.
bool is_flat_image(const std::filesystem::path& image);

}  // namespace korvale::cli
